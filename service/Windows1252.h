#pragma once

#include <string>
#include <string_view>

// The listing is read by a client that widens bytes with Windows-1252 and
// sends its reports in it too; the service keeps text as UTF-8 in between.
namespace service {

// Every byte becomes one character; the five bytes Windows-1252 leaves
// undefined become the C1 control of the same value, as the client's own
// widening does.
std::string Windows1252ToUtf8(std::string_view bytes);

// One byte per character; "?" for a character Windows-1252 cannot hold and
// for each byte of malformed UTF-8.
std::string Utf8ToWindows1252(std::string_view utf8);

// Appends the UTF-8 form of `code`.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace service

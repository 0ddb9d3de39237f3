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

// A client's text as UTF-8. The client sends Windows-1252, but others send
// UTF-8: bytes that are valid UTF-8 with at least one multi-byte sequence
// are read as that (which Windows-1252 text almost never is), and what
// Windows-1252 cannot hold becomes "?", as the listing would show it. Any
// other bytes are read as Windows-1252.
std::string ReportedTextToUtf8(std::string_view bytes);

// Appends the UTF-8 form of `code`.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace service

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The client reads the listing a line at a time into a 499-byte buffer, so a
// listed line holds no line break or NUL and at most 498 bytes.
namespace service {

constexpr std::size_t kMaxLineBytes = 498;

// Why the UTF-8 feed URL cannot be listed as it stands, or empty when it can:
// it must be http or https with a host, without a user name or password, at
// most 498 bytes in Windows-1252, free of control characters.
std::string UrlProblem(std::string_view url);

// `title` (UTF-8) with every control character made a space and cut on a
// character boundary where its listed form would pass 498 bytes.
std::string ListableTitle(std::string_view title);

// The listed line (Windows-1252, without its newline) of a listable title.
// A reader that trims its lines would take "END" with spaces or tabs around
// it for the listing's end, so such a title is listed with a period after
// it; the store keeps it as it came.
std::string ListedTitle(std::string_view title);

}  // namespace service

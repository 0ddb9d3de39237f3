/*
 * Fits UTF-8 feed URLs and titles to the listing's one-line Windows-1252 form. A URL is refused
 * with a reason, since changing it would name another feed, while a title is repaired and kept.
 * Titles pass two stages: the first cleans and cuts them but stays in UTF-8, the second converts
 * the result and assumes the cut has been made.
 */
#include "service/Listable.h"

#include <algorithm>
#include <cctype>

#include "service/Windows1252.h"

namespace service {
namespace {

// Decodes the sequence at `at` (valid UTF-8, as made by the service) and
// advances past it.
char32_t NextCode(std::string_view text, std::size_t& at) {
    auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For the bytes C3 A9, 0xC3 & 0x1F is 3, and the loop makes it 3 << 6 | 0x29 = 0xE9.
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length && at + k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    at += length;
    return code;
}

bool IsControl(char32_t code) {
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

// `prefix` must be in lower case, as only `text` is folded.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) {
               return std::tolower(static_cast<unsigned char>(t)) == p;
           });
}

}  // namespace

std::string UrlProblem(std::string_view url) {
    std::size_t rest;
    if (StartsWithNoCase(url, "http://"))
        rest = 7;
    else if (StartsWithNoCase(url, "https://"))
        rest = 8;
    else
        return "pod must be an http or https URL";
    std::size_t authorityEnd = url.find_first_of("/?#", rest);
    // With no delimiter, authorityEnd is npos and the length is still large enough to reach the
    // end. An "@" later in the path is therefore no objection.
    std::string_view authority = url.substr(rest, authorityEnd - rest);
    if (authority.find('@') != std::string_view::npos)
        return "pod must not hold a user name or password";
    if (authority.empty() || authority.front() == ':')
        return "pod must name a host";
    for (std::size_t at = 0; at < url.size();) {
        if (IsControl(NextCode(url, at)))
            return "pod must not hold control characters";
    }
    // A character without a Windows-1252 byte does not survive the round trip, so comparing with
    // the original finds it.
    std::string listed = Utf8ToWindows1252(url);
    if (Windows1252ToUtf8(listed) != url)
        return "pod holds characters Windows-1252 cannot carry";
    if (listed.size() > kMaxLineBytes)
        return "pod is longer than " + std::to_string(kMaxLineBytes) + " bytes";
    return {};
}

std::string ListableTitle(std::string_view title) {
    // Each character is listed as one Windows-1252 byte ("?" when it has
    // none), so the limit counts characters and never splits one.
    std::string out;
    std::size_t listed = 0;
    for (std::size_t at = 0; at < title.size() && listed < kMaxLineBytes; ++listed) {
        char32_t code = NextCode(title, at);
        AppendUtf8(out, IsControl(code) ? U' ' : code);
    }
    return out;
}

std::string ListedTitle(std::string_view title) {
    std::string listed = Utf8ToWindows1252(title);
    std::string_view core = listed;
    while (!core.empty() && (core.front() == ' ' || core.front() == '\t'))
        core.remove_prefix(1);
    while (!core.empty() && (core.back() == ' ' || core.back() == '\t'))
        core.remove_suffix(1);
    // The blanks stay in the result, as `core` is only for the comparison. At the limit, three
    // bytes are END and the rest blanks, so there is one to erase: 498 - 1 + 1 = 498.
    if (core != "END")
        return listed;
    // Padded to the line limit, it gives up a space for the period.
    if (listed.size() >= kMaxLineBytes)
        listed.erase(listed.find_first_of(" \t"), 1);
    return listed + '.';
}

}  // namespace service

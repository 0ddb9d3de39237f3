#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/status.hpp>

namespace service {

// What ends every listing's body.
inline constexpr std::string_view kListingEnd = "END";

// The status line and fields of a reply whose body is `length` bytes. Every
// reply is written by hand as this header and its body, so a short one goes
// out in the one send that the request's turn makes.
inline void AppendReplyHead(std::string& out, unsigned status, std::string_view contentType,
                            std::size_t length, bool keepAlive,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
    char digits[24];
    out += "HTTP/1.1 ";
    auto [statusEnd, statusError] = std::to_chars(digits, digits + sizeof digits, status);
    out.append(digits, statusEnd);
    out += ' ';
    auto reason = boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
    out.append(reason.data(), reason.size());
    out += "\r\nServer: quillon-directory\r\nContent-Type: ";
    out += contentType;
    for (const auto& [name, value] : headers) {
        out += "\r\n";
        out += name;
        out += ": ";
        out += value;
    }
    out += "\r\nContent-Length: ";
    auto [lengthEnd, lengthError] = std::to_chars(digits, digits + sizeof digits, length);
    out.append(digits, lengthEnd);
    out += keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
}

}  // namespace service

#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "service/Listing.h"

namespace service {

// What ends every listing's body.
inline constexpr std::string_view kListingEnd = "END";

// The header of a 200 reply with a body of `length` bytes, with the fields
// the server's other replies carry, for a listing written without Beast's
// serializer: its body then goes from the shared snapshot in the same write.
inline void AppendListingHead(std::string& out, std::string_view contentType, std::size_t length,
                              bool keepAlive) {
    out += "HTTP/1.1 200 OK\r\nServer: quillon-directory\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, length);
    out.append(digits, end);
    out += keepAlive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
}

// A Beast body that writes a listing straight from its shared snapshot
// (entries, then "END") or a short text, without copying either.
struct ReplyBody {
    struct value_type {
        std::string text;
        std::shared_ptr<const ListingSnapshot> listing;
        std::size_t count = 0;
    };

    static std::uint64_t size(const value_type& body) {
        return body.listing ? body.listing->Entries(body.count).size() + 3 : body.text.size();
    }

    class writer {
    public:
        using const_buffers_type = std::array<boost::asio::const_buffer, 2>;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
            : body_(body) {}

        void init(boost::beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec) {
            ec = {};
            if (done_)
                return boost::none;
            done_ = true;
            if (!body_.listing)
                return {{{boost::asio::buffer(body_.text), boost::asio::const_buffer()}, false}};
            auto entries = body_.listing->Entries(body_.count);
            return {{{boost::asio::buffer(entries.data(), entries.size()),
                      boost::asio::buffer(kListingEnd.data(), kListingEnd.size())},
                     false}};
        }

    private:
        const value_type& body_;
        bool done_ = false;
    };
};

}  // namespace service

/*
 * Decides whether an address or a feed URL points at the public internet, without any DNS look-up.
 * Socket addresses and address text both end in the same two range checks, one for IPv4 values in
 * host order and one for the 16 bytes of an IPv6 address, which passes embedded IPv4 addresses to
 * the first. The URL check extracts the host, judges it as a literal or a name, then scans the
 * query for parameter names that suggest a credential.
 */
#include "service/PublicAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "service/Query.h"

namespace service {
namespace {

bool InV4(std::uint32_t address, std::uint32_t network, int bits) {
    std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
    return (address & mask) == network;
}

// `address` in host order.
bool IsPublicV4(std::uint32_t address) {
    static constexpr struct {
        std::uint32_t network;
        int bits;
    } kRefused[] = {
        {0x00000000, 8},   // "this network"
        {0x0A000000, 8},   // private
        {0x64400000, 10},  // shared (carrier-grade NAT)
        {0x7F000000, 8},   // loopback
        {0xA9FE0000, 16},  // link-local
        {0xAC100000, 12},  // private
        {0xC0000000, 24},  // protocol assignments
        {0xC0A80000, 16},  // private
        {0xC6120000, 15},  // benchmarking
        {0xE0000000, 4},   // multicast
        {0xF0000000, 4},   // reserved, broadcast
    };
    return std::none_of(std::begin(kRefused), std::end(kRefused),
                        [&](const auto& r) { return InV4(address, r.network, r.bits); });
}

// Turns four bytes in network order into a host-order value on any machine. Each byte is widened
// before the shift, since 128 or more shifted by 24 would overflow int.
std::uint32_t V4At(const unsigned char* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

// `b` is the 16 address bytes in network order. Forms that carry an IPv4 address are settled first
// and get the verdict of the inner address: 2002:7f00:1:: holds 7f 00 00 01 in bytes 2 to 5, so it
// is refused as 127.0.0.1. An address that matches no refused range counts as public.
bool IsPublicV6(const unsigned char* b) {
    static constexpr unsigned char kZero[10] = {};
    bool firstTenZero = std::memcmp(b, kZero, 10) == 0;
    // ::ffff:a.b.c.d and the deprecated ::a.b.c.d reach the IPv4 host.
    if (firstTenZero && ((b[10] == 0xFF && b[11] == 0xFF) || (b[10] == 0 && b[11] == 0))) {
        std::uint32_t v4 = V4At(b + 12);
        if (b[10] == 0 && v4 <= 1)
            return false;  // :: and ::1
        return IsPublicV4(v4);
    }
    // NAT64 (64:ff9b::/96) and 6to4 (2002::/16) carry an IPv4 address too.
    static constexpr unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B};
    // The eight array bytes not spelled out are zero, so comparing twelve bytes matches the whole
    // /96 prefix.
    if (std::memcmp(b, kNat64, 12) == 0)
        return IsPublicV4(V4At(b + 12));
    if (b[0] == 0x20 && b[1] == 0x02)
        return IsPublicV4(V4At(b + 2));
    if ((b[0] & 0xFE) == 0xFC)  // unique-local fc00::/7
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)  // link-local fe80::/10
        return false;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0)  // site-local, deprecated
        return false;
    if (b[0] == 0xFF)  // multicast
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)  // documentation
        return false;
    return true;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The host of an http(s) URL as written: no brackets, no port.
std::string_view HostOf(std::string_view url) {
    std::size_t start = url.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    std::size_t end = url.find_first_of("/?#", start);
    std::string_view authority =
        url.substr(start, end == std::string_view::npos ? url.npos : end - start);
    // Brackets are handled before the port because an IPv6 host has colons of its own: in
    // `[::1]:8080` the `]` is at 4, so three characters from position 1 give `::1`.
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        return authority.substr(1, close == std::string_view::npos ? close : close - 1);
    }
    return authority.substr(0, authority.rfind(':'));
}

// `host` must be lower-cased already, since the suffixes are compared byte for byte. Plain
// `localhost` is caught by having no dot.
bool IsLocalName(const std::string& host) {
    if (host.find('.') == std::string::npos)
        return true;
    static constexpr std::string_view kLocalSuffixes[] = {".localhost", ".local", ".lan",
                                                          ".home.arpa", ".internal"};
    return std::any_of(std::begin(kLocalSuffixes), std::end(kLocalSuffixes),
                       [&](std::string_view s) { return EndsWith(host, s); });
}

constexpr std::string_view kCredentialNames[] = {
    "auth",     "token", "key", "apikey",    "api_key", "secret",
    "password", "pass",  "sig", "signature", "session", "access_token",
};

}  // namespace

std::string UrlHost(std::string_view url) {
    return Lower(HostOf(url));
}

// `address` must point to storage as large as its family's structure, since that many bytes are
// copied. Other families are refused.
bool IsPublicAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, address, sizeof v4);
        return IsPublicV4(ntohl(v4.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, address, sizeof v6);
        return IsPublicV6(v6.sin6_addr.s6_addr);
    }
    return false;
}

bool IsPublicAddressText(std::string_view text) {
    std::string host(text);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in_addr v4{};
    // inet_aton also takes the short and octal forms ("127.1", "0177.0.0.1")
    // that some resolvers accept.
    if (inet_aton(host.c_str(), &v4) != 0)
        return IsPublicV4(ntohl(v4.s_addr));
    if (host.find('%') != std::string::npos)
        return false;  // a zone: link-local by nature
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IsPublicV6(v6.s6_addr);
    return false;
}

// A colon alone is enough: `fe80::1%eth0` fails inet_pton but still counts as a literal, so
// PrivateFeedProblem judges it as an address and not as a name.
bool IsAddressLiteral(std::string_view text) {
    std::string host(text);
    in_addr v4{};
    in6_addr v6{};
    return inet_aton(host.c_str(), &v4) != 0 || host.find(':') != std::string::npos ||
           inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::string PrivateFeedProblem(std::string_view url) {
    std::string host = UrlHost(url);
    // "127.0.0.1." resolves as the address does.
    if (host.ends_with('.'))
        host.pop_back();
    // Literals go first, because an IPv6 address such as `2600::1` has no dot and would otherwise
    // be taken for a local name.
    if (IsAddressLiteral(host)) {
        if (!IsPublicAddressText(host))
            return "pod names a private or local address; this directory lists public feeds only";
    } else if (IsLocalName(host)) {
        return "pod names a host of a local network; this directory lists public feeds only";
    }
    std::size_t queryStart = url.find('?');
    if (queryStart == std::string_view::npos)
        return {};
    std::string_view query = url.substr(queryStart + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::string_view rawName = field.substr(0, field.find('='));
        // Decoding and lower-casing come before the comparison, so `%54oken` is caught as `token`.
        // A name with broken encoding is compared as written.
        std::string name = Lower(PercentDecode(rawName).value_or(std::string(rawName)));
        if (std::find(std::begin(kCredentialNames), std::end(kCredentialNames), name) !=
            std::end(kCredentialNames))
            return "pod holds a credential (" + name +
                   "); a private feed's address is not published";
    }
    return {};
}

}  // namespace service

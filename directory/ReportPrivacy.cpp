/*
 * Decides from the text of a URL alone whether it may be published. The URL is split into host and
 * target; the host is tried as a bracketed IPv6 address, then as dotted IPv4, then as a name, and
 * the target's query is searched for credential field names. The helpers keep no state, and a URL
 * passes only if neither check objects.
 */
#include "directory/ReportPrivacy.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Http.h"

namespace {

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII only and independent of the locale; name comparisons further down expect text that has
// been through here.
std::string Lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = Lower(c);
    return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Strict dotted decimal: the URL split writes every IPv4 form
// (127.1, 0x7f.0.0.1, 2130706433) this way.
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint32_t address = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return std::nullopt;
        unsigned value = 0;
        size_t digits = 0;
        // The digit limit keeps the value from overflowing on a long run; any digit left over then
        // fails the dot or end check.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (value > 255)
            return std::nullopt;
        address = (address << 8) | value;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return address;
}

bool InBlock(std::uint32_t address, std::uint32_t block, int prefix) {
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (address & mask) == block;
}

bool IsPrivateIpv4(std::uint32_t a) {
    // 0.0.0.0/8 is this host: a connection to it reaches the loopback.
    return InBlock(a, 0x00000000, 8) || InBlock(a, 0x7F000000, 8) || InBlock(a, 0x0A000000, 8) ||
           InBlock(a, 0xAC100000, 12) || InBlock(a, 0xC0A80000, 16) || InBlock(a, 0x64400000, 10) ||
           InBlock(a, 0xA9FE0000, 16);
}

using Ipv6 = std::array<std::uint16_t, 8>;

// The text between the brackets, without a zone ("%25eth0").
std::optional<Ipv6> ParseIpv6(std::string_view text) {
    if (size_t zone = text.find('%'); zone != std::string_view::npos)
        text = text.substr(0, zone);
    // Groups before the "::" collect in head and those after it in tail, since the width of the
    // gap is known only at the end.
    std::array<std::uint16_t, 8> head{}, tail{};
    int headCount = 0, tailCount = 0;
    bool gap = false;
    size_t i = 0;
    if (text.substr(0, 2) == "::") {
        gap = true;
        i = 2;
    }
    while (i < text.size()) {
        // An IPv4 tail takes the last two groups.
        size_t end = text.find(':', i);
        std::string_view group = text.substr(i, end == std::string_view::npos ? end : end - i);
        int& count = gap ? tailCount : headCount;
        auto& groups = gap ? tail : head;
        if (group.find('.') != std::string_view::npos) {
            auto v4 = ParseIpv4(group);
            // The dotted form must come last and needs two free groups, so at most six may precede
            // it; this also keeps the writes inside the arrays.
            if (!v4 || end != std::string_view::npos || headCount + tailCount > 6)
                return std::nullopt;
            groups[static_cast<size_t>(count++)] = static_cast<std::uint16_t>(*v4 >> 16);
            groups[static_cast<size_t>(count++)] = static_cast<std::uint16_t>(*v4 & 0xFFFF);
            i = text.size();
            break;
        }
        if (group.empty() || group.size() > 4 || headCount + tailCount >= 8)
            return std::nullopt;
        unsigned value = 0;
        for (char c : group) {
            int digit = HexValue(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        groups[static_cast<size_t>(count++)] = static_cast<std::uint16_t>(value);
        if (end == std::string_view::npos) {
            i = text.size();
        } else if (text.substr(end, 2) == "::") {
            if (gap)
                return std::nullopt;
            gap = true;
            i = end + 2;
        } else {
            // A single colon must be followed by another group, so "1:2:" is refused.
            i = end + 1;
            if (i == text.size())
                return std::nullopt;
        }
    }
    // A "::" has to stand for at least one group, which leaves at most seven written out; without
    // it all eight are required.
    if (gap ? headCount + tailCount > 7 : headCount != 8)
        return std::nullopt;
    Ipv6 address{};
    for (int k = 0; k < headCount; ++k)
        address[static_cast<size_t>(k)] = head[static_cast<size_t>(k)];
    // The tail is aligned to the end and the gap stays zero: fe80::1 puts 0xFE80 in group 0 and 1
    // in group 7.
    for (int k = 0; k < tailCount; ++k)
        address[static_cast<size_t>(8 - tailCount + k)] = tail[static_cast<size_t>(k)];
    return address;
}

bool IsPrivateIpv6(const Ipv6& a) {
    bool zeroHead = a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0;
    // ::, ::1 and the IPv4-mapped and -compatible forms of a private address.
    if (zeroHead && (a[5] == 0xFFFF || a[5] == 0)) {
        // Handled before the IPv4 reading below, which would otherwise take ::1 for 0.0.0.1.
        if (a[5] == 0 && a[6] == 0)
            return a[7] <= 1;
        return IsPrivateIpv4((std::uint32_t(a[6]) << 16) | a[7]);
    }
    // Unique local addresses are fc00::/7 and link-local ones fe80::/10; the masks keep the top 7
    // and 10 bits.
    return (a[0] & 0xFE00) == 0xFC00 || (a[0] & 0xFFC0) == 0xFE80;
}

bool IsPrivateName(std::string name) {
    // A fully qualified name may end in a dot; left in place, "localhost." would seem to contain a
    // domain and "nas.local." would miss its suffix.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.find('.') == std::string::npos)
        return true;  // localhost, a machine on the local network
    // The leading dot makes the suffix match whole labels, so "mylocal.org" and "foolan.com" are
    // not caught.
    for (std::string_view zone : {".localhost", ".local", ".lan", ".home.arpa", ".internal"}) {
        if (EndsWith(name, zone))
            return true;
    }
    return false;
}

bool IsPrivateHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = ParseIpv6(std::string_view(host).substr(1, host.size() - 2));
        // Brackets hold an address or nothing the fetch could reach.
        return !v6 || IsPrivateIpv6(*v6);
    }
    if (auto v4 = ParseIpv4(host))
        return IsPrivateIpv4(*v4);
    return IsPrivateName(Lowered(host));
}

// Decodes one pass of form encoding, so "%74oken" becomes "token" (7 * 16 + 4 = 116, the letter
// t). A percent sign without two hex digits after it is kept as it stands.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

// Expects a decoded, lower-case name and compares it whole, so "monkey" does not match "key".
bool IsCredentialName(const std::string& name) {
    static constexpr std::string_view kNames[] = {"auth",      "token",   "key",          "apikey",
                                                  "api_key",   "secret",  "password",     "pass",
                                                  "signature", "session", "access_token", "sig"};
    for (std::string_view known : kNames) {
        if (name == known)
            return true;
    }
    return false;
}

bool QueryHoldsCredential(std::string_view target) {
    size_t question = target.find('?');
    if (question == std::string_view::npos)
        return false;
    std::string_view query = target.substr(question + 1);
    if (size_t hash = query.find('#'); hash != std::string_view::npos)
        query = query.substr(0, hash);
    // Fields are split at either separator and the last one has no separator after it. In
    // "id=4&Token=x" the second field's name lowers to "token" and ends the search with true.
    while (true) {
        size_t end = query.find_first_of("&;");
        std::string_view field = query.substr(0, end);
        // Without an equals sign find gives npos and the whole field is taken as the name, so a
        // bare "token" counts too.
        std::string_view name = field.substr(0, field.find('='));
        if (IsCredentialName(Lowered(PercentDecoded(name))))
            return true;
        if (end == std::string_view::npos)
            return false;
        query = query.substr(end + 1);
    }
}

}  // namespace

bool IsPublicFeedUrl(const CString& url) {
    // The fetch's own split says which host the URL names.
    URL_COMPONENTS parts;
    // A URL that cannot be split has no known host to judge, so it is withheld.
    if (!InternetCrackUrl(url, parts))
        return false;
    if (IsPrivateHost(parts.hostName.ToUtf8()))
        return false;
    return !QueryHoldsCredential(parts.urlPath.ToUtf8());
}

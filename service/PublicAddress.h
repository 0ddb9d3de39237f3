#pragma once

#include <string>
#include <string_view>

struct sockaddr;

namespace service {

// Whether the fetcher may connect to `address` (AF_INET or AF_INET6): not
// unspecified, loopback, private, shared, link-local, unique-local,
// multicast or reserved, judged also on the IPv4 address that an IPv6 form
// carries (mapped, compatible, NAT64, 6to4).
bool IsPublicAddress(const sockaddr* address);

// The same for an address written as text (IPv4 in any form inet_aton
// takes, IPv6 with or without brackets); false when `text` is no address.
bool IsPublicAddressText(std::string_view text);

// Whether `host` (as a URL writes it) is an address literal at all.
bool IsAddressLiteral(std::string_view host);

// The host of an http(s) URL as written, lower-cased, without port or
// brackets.
std::string UrlHost(std::string_view url);

// Why a report of `url` would publish something private, or empty when it
// would not: a host that is, as written and without a look-up, a non-public
// address or a name only a local network resolves (localhost, *.localhost,
// *.local, *.lan, *.home.arpa, *.internal, a name without a dot), or a query
// parameter named like a credential. `url` has passed UrlProblem.
std::string PrivateFeedProblem(std::string_view url);

}  // namespace service

#pragma once

#include "platform/CString.h"

// Whether a feed URL may be named in a usage report, which the directory
// publishes. Not when its host, as the URL writes it (nothing is looked up),
// is on the user's own machine or network: a loopback, private, shared or
// link-local address (IPv4, IPv6 or IPv4-mapped IPv6), "localhost", a name
// under localhost., local., lan., home.arpa. or internal., or a name without
// a dot. Not when its query names a credential (auth, token, key, apikey,
// api_key, secret, password, pass, sig, signature, session, access_token,
// in any case): such a URL is itself the secret. Nor when it does not split.
bool IsPublicFeedUrl(const CString& url);

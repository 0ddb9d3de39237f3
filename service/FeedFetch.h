#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct sockaddr;

namespace service {

// One fetch of a reported feed, as the service checks it.
struct FetchRequest {
    std::string url;
    // Validators of the last good check, sent for a conditional GET.
    std::string etag;
    std::string lastModified;
    std::string userAgent;
    // Lifts the refusal of non-public addresses (closed networks, tests).
    bool allowPrivate = false;
    std::chrono::milliseconds timeout{10000};  // the whole fetch, redirects included
    std::size_t maxBody = 5 * 1024 * 1024;
    int maxRedirects = 5;
    // "HOST:PORT:ADDRESS" entries used in place of the resolver, and what
    // counts as public in place of IsPublicAddress (tests).
    std::vector<std::string> resolve;
    std::function<bool(const sockaddr*)> publicAddress;
    // When set and true, the fetch ends at once (the service is stopping).
    const std::atomic<bool>* stop = nullptr;
};

struct FetchResult {
    enum class Outcome { kBody, kNotModified, kFailed };
    Outcome outcome = Outcome::kFailed;
    std::string finalUrl;   // the URL of the last request
    bool permanent = true;  // every redirect followed was 301 or 308
    long status = 0;        // of the last response
    std::string body;       // the first maxBody bytes
    std::string etag;
    std::string lastModified;
    std::string error;     // why it failed, one line
    bool refused = false;  // a non-public address was refused before connecting
};

// Fetches `request.url` with libcurl, following redirects itself so that
// each hop is checked: only http and https, no user name or password, at
// most maxRedirects. Every address a connection is opened to is checked
// first (after each look-up, on each hop). No proxy, no cookies, no .netrc.
// Safe to call from several threads at once.
FetchResult FetchFeed(const FetchRequest& request);

}  // namespace service

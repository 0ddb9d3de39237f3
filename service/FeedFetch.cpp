#include "service/FeedFetch.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

#include "service/PublicAddress.h"

namespace service {
namespace {

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one hop see.
struct Hop {
    bool allowPrivate = false;
    const std::function<bool(const sockaddr*)>* publicAddress = nullptr;
    bool refused = false;
    std::size_t maxBody = 0;
    bool capped = false;
    std::string body;
    std::string etag;
    std::string lastModified;
};

curl_socket_t OpenSocket(void* data, curlsocktype, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(data);
    bool allowed = hop->allowPrivate || (*hop->publicAddress ? (*hop->publicAddress)(&address->addr)
                                                             : IsPublicAddress(&address->addr));
    if (!allowed) {
        hop->refused = true;
        return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::size_t bytes = size * count;
    std::size_t room = hop->maxBody - hop->body.size();
    if (bytes > room) {
        // The first maxBody bytes are what gets checked; stop reading here.
        hop->body.append(data, room);
        hop->capped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    hop->body.append(data, bytes);
    return bytes;
}

int Progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(data);
    return stop != nullptr && stop->load() ? 1 : 0;
}

std::string Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    std::string_view line(data, size * count);
    // A new status line (after a 100 Continue, say) starts the headers over.
    if (line.starts_with("HTTP/")) {
        hop->etag.clear();
        hop->lastModified.clear();
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (name == "etag")
            hop->etag = Trimmed(line.substr(colon + 1));
        else if (name == "last-modified")
            hop->lastModified = Trimmed(line.substr(colon + 1));
    }
    return size * count;
}

// Why a hop may not be fetched: not http(s), or carrying credentials.
std::string HopProblem(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "not a URL: " + url;
    char* part = nullptr;
    std::string scheme;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = part;
        curl_free(part);
    }
    if (scheme != "http" && scheme != "https")
        return "not http or https: " + url;
    for (CURLUPart credential : {CURLUPART_USER, CURLUPART_PASSWORD}) {
        if (curl_url_get(parsed.get(), credential, &part, 0) == CURLUE_OK) {
            curl_free(part);
            return "a user name or password in " + url;
        }
    }
    return {};
}

bool IsRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

FetchResult FetchFeed(const FetchRequest& request) {
    GlobalInit();
    FetchResult result;
    Easy curl(curl_easy_init());
    if (!curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    List resolve;
    for (const std::string& entry : request.resolve)
        resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
    List headers;
    auto addHeader = [&](const std::string& line) {
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    };
    addHeader(
        "Accept: application/rss+xml, application/atom+xml, application/rdf+xml, "
        "application/xml;q=0.9, text/xml;q=0.9, */*;q=0.5");
    if (!request.etag.empty())
        addHeader("If-None-Match: " + request.etag);
    if (!request.lastModified.empty())
        addHeader("If-Modified-Since: " + request.lastModified);

    auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        result.finalUrl = url;
        if (std::string problem = HopProblem(url); !problem.empty()) {
            result.error = problem;
            return result;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.error = "timed out";
            return result;
        }
        Hop hop;
        hop.allowPrivate = request.allowPrivate;
        hop.publicAddress = &request.publicAddress;
        hop.maxBody = request.maxBody;
        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        // A proxy would be the address connected to, and it is not checked.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
        curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReadHeader);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.stop));
        CURLcode code = curl_easy_perform(c);
        result.refused = hop.refused;
        if (hop.refused) {
            result.error = "refused to connect to a non-public address for " + url;
            return result;
        }
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.capped)) {
            result.error = curl_easy_strerror(code);
            return result;
        }
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        result.status = status;
        if (IsRedirect(status)) {
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            if (location == nullptr) {
                result.error = "a redirect without a location";
                return result;
            }
            if (redirects == request.maxRedirects) {
                result.error = "too many redirects";
                return result;
            }
            if (status != 301 && status != 308)
                result.permanent = false;
            url = location;
            continue;
        }
        if (status == 304) {
            result.outcome = FetchResult::Outcome::kNotModified;
            return result;
        }
        if (status != 200) {
            result.error = "HTTP status " + std::to_string(status);
            return result;
        }
        result.outcome = FetchResult::Outcome::kBody;
        result.body = std::move(hop.body);
        result.etag = std::move(hop.etag);
        result.lastModified = std::move(hop.lastModified);
        return result;
    }
}

}  // namespace service

#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Testing.h"
#include "platform/UiThread.h"
#include "platform/detail/HttpErrors.h"

namespace {

thread_local DWORD t_lastError = 0;

bool Fail(DWORD error) {
    t_lastError = error;
    return false;
}

constexpr long kSliceMs = 50;
// The UI thread lets its window paint at most once a frame while it waits.
constexpr auto kFrame = std::chrono::milliseconds(16);
// libcurl hands over up to kReceiveSize bytes per call; the ring keeps two
// such chunks, so it takes each one without pausing while the reader keeps
// up, and a paused chunk fits again once the reader has drained one.
constexpr long kReceiveSize = 512 * 1024;
constexpr size_t kRingSize = 2 * kReceiveSize;
constexpr size_t kMaxHostLength = 1023;

struct Settings {
    long connectSeconds = 30;
    long stallSeconds = 60;
    std::string caFile;
};

std::mutex g_settingsMutex;
Settings g_settings;

Settings CurrentSettings() {
    std::lock_guard lock(g_settingsMutex);
    return g_settings;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlFreeDeleter>;

using UrlField = decltype(CURLUPART_URL);

// One field of a parsed URL; false when the URL has none.
bool GetUrlField(CURLU* url, UrlField field, unsigned flags, std::string& out) {
    char* raw = nullptr;
    if (curl_url_get(url, field, &raw, flags) != CURLUE_OK)
        return false;
    CurlText text(raw);
    out = text ? text.get() : "";
    return true;
}

bool AppendHeader(SlistPtr& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr)
        return false;
    list.release();
    list.reset(grown);
    return true;
}

// Header text must not smuggle extra lines into the request.
std::string HeaderValue(const CString& text) {
    std::string value = text.ToUtf8();
    std::replace_if(
        value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return value;
}

// The target as it goes on the wire: bytes a request line cannot carry
// (controls, space, anything outside ASCII) percent-encoded from UTF-8,
// everything else, existing escapes included, left as the caller wrote it.
std::string WireTarget(const CString& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = target.ToUtf8();
    std::string out;
    out.reserve(utf8.size() + 1);
    if (utf8.empty() || utf8.front() != '/')
        out += '/';
    for (const char ch : utf8) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string AsciiLower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// libcurl reads only the lower-case http_proxy itself, and both cases of the
// others; the proxy is chosen here so every variable counts alike.
std::string FromEnvironment(const char* lower, const char* upper) {
    const char* value = std::getenv(lower);
    if (value == nullptr || *value == '\0')
        value = std::getenv(upper);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ProxyFor(bool https) {
    std::string proxy = https ? FromEnvironment("https_proxy", "HTTPS_PROXY")
                              : FromEnvironment("http_proxy", "HTTP_PROXY");
    if (proxy.empty())
        proxy = FromEnvironment("all_proxy", "ALL_PROXY");
    return proxy;
}

}  // namespace

struct InternetHandle {
    virtual ~InternetHandle() = default;
};

namespace {

struct RootHandle final : InternetHandle {
    std::string agent;
};

// Requests copy what they need, so closing out of order cannot leave them
// pointing at a freed connection.
struct ConnectHandle final : InternetHandle {
    std::string agent;
    std::string host;
    INTERNET_PORT port = 0;
};

// A fixed ring of bytes: libcurl's callback fills it, reads drain it, and
// neither moves what is already inside.
class ByteRing {
public:
    size_t Size() const { return m_size; }
    size_t Free() const { return m_bytes.size() - m_size; }
    bool Reserve(size_t capacity) {
        try {
            m_bytes.resize(capacity);
        } catch (...) {
            return false;
        }
        return true;
    }
    // `count` must not exceed Free().
    void Put(const char* data, size_t count) {
        size_t tail = (m_head + m_size) % m_bytes.size();
        const size_t first = std::min(count, m_bytes.size() - tail);
        std::memcpy(m_bytes.data() + tail, data, first);
        std::memcpy(m_bytes.data(), data + first, count - first);
        m_size += count;
    }
    // `count` must not exceed Size().
    void Take(char* out, size_t count) {
        const size_t first = std::min(count, m_bytes.size() - m_head);
        std::memcpy(out, m_bytes.data() + m_head, first);
        std::memcpy(out + first, m_bytes.data(), count - first);
        m_head = (m_head + count) % m_bytes.size();
        m_size -= count;
    }

private:
    std::vector<char> m_bytes;
    size_t m_head = 0;
    size_t m_size = 0;
};

class RequestHandle final : public InternetHandle {
public:
    ~RequestHandle() override {
        if (m_attached)
            curl_multi_remove_handle(m_multi.get(), m_easy.get());
    }

    bool Open(const ConnectHandle& connect, const CString& verb, const CString& target,
              const CString& accept, bool https);
    bool Send(const CString& headers);
    bool Read(void* buffer, DWORD toRead, DWORD* read, const std::atomic<int>* abort);
    DWORD Available() const;
    DWORD Status() const { return m_status; }
    CString Header(const CString& name) const;
    HTTP_REDIRECTS Redirects() const;

private:
    static size_t OnBody(char* data, size_t size, size_t count, void* self) noexcept;
    static size_t OnHeader(char* data, size_t size, size_t count, void* self) noexcept;

    CURLMcode Drive();
    bool WaitSlice(const std::atomic<int>* abort);
    void ResumeIfDrained();
    DWORD MapTransferResult() const;

    std::string m_accept;
    SlistPtr m_headers;
    EasyPtr m_easy;
    MultiPtr m_multi;
    bool m_attached = false;
    bool m_sent = false;
    bool m_bodyStarted = false;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
    DWORD m_status = 0;

    // The status of every final or redirect response in order (interim 1xx
    // ones left out), and the header lines of the latest one.
    std::vector<long> m_statuses;
    std::vector<std::string> m_headerLines;
    bool m_interim = false;

    // Body bytes libcurl has handed over and the caller has not taken yet.
    ByteRing m_ring;
    std::chrono::steady_clock::time_point m_lastPump;
    bool m_paused = false;
};

bool RequestHandle::Open(const ConnectHandle& connect, const CString& verb, const CString& target,
                         const CString& accept, bool https) {
    std::string host = connect.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    const std::string url = std::string(https ? "https://" : "http://") + host + ":" +
                            std::to_string(connect.port) + WireTarget(target);

    // libcurl parses the URL only when the transfer starts; a bad one is
    // refused now, where the caller expects it.
    UrlPtr check(curl_url());
    if (!check)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    if (curl_url_set(check.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) {
        return Fail(ERROR_INTERNET_INVALID_URL);
    }

    m_easy.reset(curl_easy_init());
    m_multi.reset(curl_multi_init());
    if (!m_easy || !m_multi || !m_ring.Reserve(kRingSize))
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);

    const Settings settings = CurrentSettings();
    const std::string method = AsciiLower(verb.ToUtf8());
    const std::string proxy = ProxyFor(https);
    const std::string noProxy = FromEnvironment("no_proxy", "NO_PROXY");
    m_accept = accept.IsEmpty() ? std::string() : "Accept: " + HeaderValue(accept);

    CURL* easy = m_easy.get();
    bool ok = true;
    auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
    // Keep-Alive is a connection header HTTP/2 forbids.
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, connect.agent.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connectSeconds));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.stallSeconds));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!settings.caFile.empty()) {
        set(curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str()));
    }
    // An empty proxy stops libcurl from consulting the environment itself.
    set(curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()));
    if (!noProxy.empty())
        set(curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveSize));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION,
                         static_cast<curl_write_callback>(&RequestHandle::OnBody)));
    set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION,
                         static_cast<curl_write_callback>(&RequestHandle::OnHeader)));
    set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
    if (method.empty() || method == "get") {
        set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (method == "head") {
        set(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else {
        set(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, HeaderValue(verb).c_str()));
    }
    return ok || Fail(ERROR_INTERNET_INTERNAL_ERROR);
}

bool RequestHandle::Send(const CString& headers) {
    if (m_sent)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    m_sent = true;

    if (!m_accept.empty() && !AppendHeader(m_headers, m_accept)) {
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    const std::string extra = headers.ToUtf8();
    size_t start = 0;
    while (start < extra.size()) {
        size_t end = extra.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = extra.size();
        if (end > start && !AppendHeader(m_headers, extra.substr(start, end - start))) {
            return Fail(ERROR_INTERNET_INTERNAL_ERROR);
        }
        start = end + 1;
    }
    if (!AppendHeader(m_headers, "Pragma: no-cache") ||
        !AppendHeader(m_headers, "Connection: Keep-Alive")) {
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    if (curl_easy_setopt(m_easy.get(), CURLOPT_HTTPHEADER, m_headers.get()) != CURLE_OK ||
        curl_multi_add_handle(m_multi.get(), m_easy.get()) != CURLM_OK) {
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    m_attached = true;

    if (Drive() != CURLM_OK)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    // The final response's headers are in once its first body bytes arrive
    // (libcurl skips the bodies of redirects) or the transfer has ended.
    while (!m_bodyStarted && !m_done) {
        if (!WaitSlice(nullptr))
            return false;
    }
    if (!m_bodyStarted && m_result != CURLE_OK)
        return Fail(MapTransferResult());
    long status = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<DWORD>(status);
    return true;
}

bool RequestHandle::Read(void* buffer, DWORD toRead, DWORD* read, const std::atomic<int>* abort) {
    if (read == nullptr || (buffer == nullptr && toRead > 0)) {
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    *read = 0;
    if (!m_sent)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    if (toRead == 0)
        return true;
    // As with WinInet, a read fills the whole block unless the
    // body ends first, so blocks stay aligned whatever the network delivers.
    // A paused transfer leaves more than one chunk in the ring, so a block
    // of up to a chunk always fills.
    const size_t want = std::min<size_t>(toRead, kReceiveSize);
    for (;;) {
        const size_t available = m_ring.Size();
        if (available >= want || (available > 0 && m_done)) {
            const size_t count = std::min(available, want);
            m_ring.Take(static_cast<char*>(buffer), count);
            *read = static_cast<DWORD>(count);
            ResumeIfDrained();
            return true;
        }
        if (m_done)
            return m_result == CURLE_OK || Fail(MapTransferResult());
        if (!WaitSlice(abort))
            return false;
    }
}

DWORD RequestHandle::Available() const {
    return static_cast<DWORD>(m_ring.Size());
}

size_t RequestHandle::OnBody(char* data, size_t size, size_t count, void* self) noexcept {
    auto* request = static_cast<RequestHandle*>(self);
    const size_t bytes = size * count;
    request->m_bodyStarted = true;
    // libcurl keeps a chunk that does not fit and hands it over again once
    // the transfer is resumed.
    if (bytes > request->m_ring.Free()) {
        request->m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    request->m_ring.Put(data, bytes);
    return bytes;
}

size_t RequestHandle::OnHeader(char* data, size_t size, size_t count, void* self) noexcept {
    auto* request = static_cast<RequestHandle*>(self);
    const size_t bytes = size * count;
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    try {
        if (line.starts_with("HTTP/")) {
            // "HTTP/1.1 301 Moved": a new response begins.
            const size_t space = line.find(' ');
            const long status =
                space == std::string_view::npos
                    ? 0
                    : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
            request->m_interim = status >= 100 && status < 200;
            if (!request->m_interim) {
                request->m_statuses.push_back(status);
                request->m_headerLines.clear();
            }
        } else if (!line.empty() && !request->m_interim) {
            request->m_headerLines.emplace_back(line);
        }
    } catch (...) {
        return 0;  // out of memory: libcurl ends the transfer with an error
    }
    return bytes;
}

CString RequestHandle::Header(const CString& name) const {
    const std::string wanted = AsciiLower(name.ToUtf8());
    for (const std::string& line : m_headerLines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || AsciiLower(line.substr(0, colon)) != wanted)
            continue;
        size_t start = colon + 1;
        size_t end = line.size();
        while (start < end && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        while (end > start && (line[end - 1] == ' ' || line[end - 1] == '\t'))
            --end;
        return CString::FromUtf8(line.substr(start, end - start));
    }
    return CString();
}

HTTP_REDIRECTS RequestHandle::Redirects() const {
    HTTP_REDIRECTS redirects;
    if (!m_sent || m_statuses.empty())
        return redirects;
    redirects.count = static_cast<int>(m_statuses.size()) - 1;
    for (int i = 0; i < redirects.count; ++i) {
        if (m_statuses[static_cast<size_t>(i)] != 301 && m_statuses[static_cast<size_t>(i)] != 308)
            redirects.permanent = false;
    }
    char* url = nullptr;
    if (curl_easy_getinfo(m_easy.get(), CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
        redirects.finalUrl = CString::FromUtf8(url);
    return redirects;
}

CURLMcode RequestHandle::Drive() {
    int running = 0;
    const CURLMcode code = curl_multi_perform(m_multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy.get()) {
            m_done = true;
            m_result = message->data.result;
        }
    }
    return code;
}

// One bounded wait for libcurl's sockets. The UI thread keeps its window
// painted in between and gives up once a window was closed meanwhile; other
// threads give up when the windows are closing.
bool RequestHandle::WaitSlice(const std::atomic<int>* abort) {
    long slice = kSliceMs;
    if (IsUiThread()) {
        // Running the whole event loop for every slice would cost more than
        // the transfer; once a frame is enough to paint and to see a close.
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastPump >= kFrame) {
            m_lastPump = now;
            PumpUiEvents();
            if (UiCloseRequested())
                return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
        }
        slice = static_cast<long>(kFrame.count());
    } else if (ShuttingDown()) {
        return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    }
    if (abort != nullptr && abort->load() != 0)
        return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
    CURLMcode code = curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(slice), nullptr);
    if (code == CURLM_OK)
        code = Drive();
    return code == CURLM_OK || Fail(ERROR_INTERNET_INTERNAL_ERROR);
}

void RequestHandle::ResumeIfDrained() {
    if (!m_paused || m_done || m_ring.Free() < static_cast<size_t>(kReceiveSize))
        return;
    m_paused = false;
    // May hand over the held-back chunk at once, through OnBody.
    const CURLcode code = curl_easy_pause(m_easy.get(), CURLPAUSE_CONT);
    if (code != CURLE_OK) {
        m_done = true;
        m_result = code;
    }
}

DWORD RequestHandle::MapTransferResult() const {
    // A response that is no HTTP at all (HTTP/0.9) is reported by libcurl as
    // an unsupported protocol; only after a redirect does that code mean a
    // refused scheme.
    if (m_result == CURLE_UNSUPPORTED_PROTOCOL) {
        long redirects = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
        long status = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (redirects == 0 && (status < 300 || status > 399)) {
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        }
    }
    return MapCurlCode(m_result);
}

template <typename Handle>
Handle* As(HINTERNET handle) {
    Handle* typed = dynamic_cast<Handle*>(handle);
    if (typed == nullptr)
        Fail(ERROR_INTERNET_INTERNAL_ERROR);
    return typed;
}

}  // namespace

bool InternetCrackUrl(const CString& url, URL_COMPONENTS& parts) {
    parts = URL_COMPONENTS{};
    UrlPtr parsed(curl_url());
    if (!parsed)
        return Fail(ERROR_INTERNET_INTERNAL_ERROR);
    // Schemes libcurl has no handler for still split; HttpOpenRequest
    // refuses them later.
    const std::string text = url.ToUtf8();
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) !=
        CURLUE_OK) {
        return Fail(ERROR_INTERNET_INVALID_URL);
    }

    std::string value;
    if (GetUrlField(parsed.get(), CURLUPART_SCHEME, 0, value))
        parts.scheme = CString::FromUtf8(value);
    if (GetUrlField(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, value)) {
        const long port = std::strtol(value.c_str(), nullptr, 10);
        if (port > 0 && port <= 65535)
            parts.port = static_cast<INTERNET_PORT>(port);
    }

    bool complete = !parts.scheme.IsEmpty();
    std::string path;
    GetUrlField(parsed.get(), CURLUPART_PATH, 0, path);
    if (GetUrlField(parsed.get(), CURLUPART_QUERY, 0, value))
        path += "?" + value;
    // The target goes out whole, however long: a cut one would fetch
    // another resource.
    parts.urlPath = CString::FromUtf8(path);
    if (GetUrlField(parsed.get(), CURLUPART_HOST, 0, value) && !value.empty()) {
        CString host = CString::FromUtf8(value);
        if (host.GetLength() <= static_cast<int>(kMaxHostLength)) {
            parts.hostName = host;
        } else {
            complete = false;
        }
    } else {
        complete = false;
    }
    return complete || Fail(ERROR_INTERNET_INVALID_URL);
}

HINTERNET InternetOpen(const CString& agent) {
    HttpGlobalInit();
    auto root = std::make_unique<RootHandle>();
    root->agent = HeaderValue(agent);
    return root.release();
}

HINTERNET InternetConnect(HINTERNET root, const CString& host, INTERNET_PORT port) {
    auto* parent = As<RootHandle>(root);
    if (parent == nullptr)
        return nullptr;
    // A scheme without a default port leaves port 0; the request step then
    // refuses the scheme itself.
    if (host.IsEmpty()) {
        Fail(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    auto connect = std::make_unique<ConnectHandle>();
    connect->agent = parent->agent;
    connect->host = host.ToUtf8();
    connect->port = port;
    return connect.release();
}

HINTERNET HttpOpenRequest(HINTERNET connect, const CString& verb, const CString& target,
                          const CString& accept, const CString& scheme) {
    auto* parent = As<ConnectHandle>(connect);
    if (parent == nullptr)
        return nullptr;
    const std::string name = AsciiLower(scheme.ToUtf8());
    if (name != "http" && name != "https") {
        Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    auto request = std::make_unique<RequestHandle>();
    if (!request->Open(*parent, verb, target, accept, name == "https"))
        return nullptr;
    return request.release();
}

bool HttpSendRequest(HINTERNET request, const CString& headers) {
    auto* typed = As<RequestHandle>(request);
    return typed != nullptr && typed->Send(headers);
}

DWORD HttpQueryStatusCode(HINTERNET request) {
    auto* typed = As<RequestHandle>(request);
    return typed != nullptr ? typed->Status() : 0;
}

CString HttpQueryHeader(HINTERNET request, const CString& name) {
    auto* typed = As<RequestHandle>(request);
    return typed != nullptr ? typed->Header(name) : CString();
}

HTTP_REDIRECTS HttpQueryRedirects(HINTERNET request) {
    auto* typed = As<RequestHandle>(request);
    return typed != nullptr ? typed->Redirects() : HTTP_REDIRECTS{};
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read,
                      const std::atomic<int>* abort) {
    auto* typed = As<RequestHandle>(request);
    if (typed == nullptr) {
        if (read != nullptr)
            *read = 0;
        return false;
    }
    return typed->Read(buffer, toRead, read, abort);
}

DWORD InternetBufferedBytes(HINTERNET request) {
    auto* typed = As<RequestHandle>(request);
    return typed != nullptr ? typed->Available() : 0;
}

void InternetCloseHandle(HINTERNET handle) {
    delete handle;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

void SetHttpTimeouts(std::chrono::seconds connect, std::chrono::seconds stall) {
    std::lock_guard lock(g_settingsMutex);
    g_settings.connectSeconds = static_cast<long>(connect.count());
    g_settings.stallSeconds = static_cast<long>(stall.count());
}

void SetHttpCaFile(const std::string& path) {
    std::lock_guard lock(g_settingsMutex);
    g_settings.caFile = path;
}

void HttpGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The program's side of Http.h: every call goes to the HTTP module, which the
// first call loads. Without the module every call fails with 12004, and the
// reason is said once on stderr.
#include <errno.h>

#include <cstdio>

#include "platform/Http.h"
#include "platform/Testing.h"
#include "platform/detail/HttpModule.h"

namespace {

// The error number while the module is missing.
thread_local DWORD t_lastError = 0;

const HttpModuleApi* Api() {
    // Static initialisation runs once; concurrent first callers wait for it,
    // so libcurl's global set-up is done before any of them goes on.
    static const HttpModuleApi* const api = [] {
        const HttpModuleLoad load = LoadHttpModule(HttpModulePath());
        if (load.api == nullptr) {
            std::fprintf(stderr, "%s: HTTP is not available: %s\n", program_invocation_short_name,
                         load.error.c_str());
        }
        return load.api;
    }();
    return api;
}

bool Unavailable() {
    t_lastError = ERROR_INTERNET_INTERNAL_ERROR;
    return false;
}

}  // namespace

bool InternetCrackUrl(const CString& url, URL_COMPONENTS& parts) {
    if (const HttpModuleApi* api = Api())
        return api->crackUrl(url, parts);
    parts = URL_COMPONENTS{};
    return Unavailable();
}

HINTERNET InternetOpen(const CString& agent) {
    if (const HttpModuleApi* api = Api())
        return api->open(agent);
    Unavailable();
    return nullptr;
}

HINTERNET InternetConnect(HINTERNET root, const CString& host, INTERNET_PORT port) {
    if (const HttpModuleApi* api = Api())
        return api->connect(root, host, port);
    Unavailable();
    return nullptr;
}

HINTERNET HttpOpenRequest(HINTERNET connect, const CString& verb, const CString& target,
                          const CString& accept, const CString& scheme) {
    if (const HttpModuleApi* api = Api())
        return api->openRequest(connect, verb, target, accept, scheme);
    Unavailable();
    return nullptr;
}

bool HttpSendRequest(HINTERNET request, const CString& headers) {
    if (const HttpModuleApi* api = Api())
        return api->sendRequest(request, headers);
    return Unavailable();
}

DWORD HttpQueryStatusCode(HINTERNET request) {
    if (const HttpModuleApi* api = Api())
        return api->queryStatusCode(request);
    return 0;
}

CString HttpQueryHeader(HINTERNET request, const CString& name) {
    if (const HttpModuleApi* api = Api())
        return api->queryHeader(request, name);
    return CString();
}

HTTP_REDIRECTS HttpQueryRedirects(HINTERNET request) {
    if (const HttpModuleApi* api = Api())
        return api->queryRedirects(request);
    return HTTP_REDIRECTS{};
}

bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read,
                      const std::atomic<int>* abort) {
    if (const HttpModuleApi* api = Api())
        return api->readFile(request, buffer, toRead, read, abort);
    if (read != nullptr)
        *read = 0;
    return Unavailable();
}

DWORD InternetBufferedBytes(HINTERNET request) {
    if (const HttpModuleApi* api = Api())
        return api->bufferedBytes(request);
    return 0;
}

void InternetCloseHandle(HINTERNET handle) {
    // Only the module hands out handles, so without it there are none.
    if (const HttpModuleApi* api = Api(); api != nullptr && handle != nullptr)
        api->closeHandle(handle);
}

DWORD GetLastError() {
    if (const HttpModuleApi* api = Api())
        return api->getLastError();
    return t_lastError;
}

void SetLastError(DWORD error) {
    if (const HttpModuleApi* api = Api()) {
        api->setLastError(error);
    } else {
        t_lastError = error;
    }
}

void SetHttpTimeouts(std::chrono::seconds connect, std::chrono::seconds stall) {
    if (const HttpModuleApi* api = Api())
        api->setTimeouts(connect, stall);
}

void SetHttpCaFile(const std::string& path) {
    if (const HttpModuleApi* api = Api())
        api->setCaFile(path);
}

void HttpGlobalInit() {
    Api();
}

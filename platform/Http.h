#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "platform/CString.h"
#include "platform/Types.h"

// The HTTP client: a root handle, a connection and a request, opened in that
// order and closed in the reverse order, with the steps that can fail where
// WinInet fails them. Each failing step returns null or
// false and leaves its error number for GetLastError() on the calling thread.
// Every function may be called from any thread; one handle is used by one
// thread at a time.
//
// Error numbers follow WinInet's (see kHttpErrors in HttpErrors.cpp):
//   12002 timed out                12005 invalid URL
//   12006 unrecognised scheme      12007 name not resolved
//   12017 operation cancelled      12029 cannot connect
//   12030 connection aborted       12045 certificate authority invalid
//   12152 invalid server response  12156 redirect failed
//   12157 secure channel error     12004 internal error (anything else)

struct InternetHandle;
using HINTERNET = InternetHandle*;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// The parts of a URL a request needs. User name and password are never
// taken: a request carries none even when the URL does.
struct URL_COMPONENTS {
    CString scheme;
    CString hostName;        // at most 1023 characters
    INTERNET_PORT port = 0;  // the scheme's default when the URL names none
    CString urlPath;         // path and query, of any length
};

// Splits `url`. Returns false when it cannot: no scheme, no host, or a host
// longer than 1023 characters; the fields it could not set stay empty
// (port 0).
bool InternetCrackUrl(const CString& url, URL_COMPONENTS& parts);

// The root handle. `agent` goes out as the User-Agent of every request.
HINTERNET InternetOpen(const CString& agent);

// A connection to host and port. Nothing goes on the wire yet; fails only on
// an empty host (12005).
HINTERNET InternetConnect(HINTERNET root, const CString& host, INTERNET_PORT port);

// A request on the connection: `verb`, the target as given, one media range
// for Accept. `scheme` says how to speak to the host: "http" in the clear,
// "https" over TLS verified against the system's CA store; any other scheme
// fails here (12006). The request asks for no caching on the way (Pragma:
// no-cache) and keep-alive, follows up to 10 redirects (http and https
// only), and uses the proxy named by http_proxy / https_proxy / all_proxy
// (either case) unless no_proxy exempts the host.
HINTERNET HttpOpenRequest(HINTERNET connect, const CString& verb, const CString& target,
                          const CString& accept, const CString& scheme);

// Connects, sends the request with the extra header lines (CR LF separated)
// and waits for the response headers. Name resolution, connection and TLS
// failures, time-outs and redirect failures fail here.
bool HttpSendRequest(HINTERNET request, const CString& headers);

// The final response's status code after a successful send (0 before).
DWORD HttpQueryStatusCode(HINTERNET request);

// The value of the final response's header `name` (any case), white space
// around it removed; empty when it has none or before a successful send.
// The headers of redirects followed on the way are not looked at.
CString HttpQueryHeader(HINTERNET request, const CString& name);

// The redirects a sent request followed on its way to the final response.
struct HTTP_REDIRECTS {
    int count = 0;
    bool permanent = true;  // every one was a 301 or a 308 (also when none)
    CString finalUrl;       // where the final response came from; empty before a send
};
HTTP_REDIRECTS HttpQueryRedirects(HINTERNET request);

// Pulls the next block of the body: `toRead` bytes (at most 512 KiB), fewer
// only for the last block; *read is 0 at the end of the body. Fails on a dropped
// connection, a stall (see SetHttpTimeouts), shutdown (BeginShutdown) on a
// thread other than the UI thread, or when `abort` is given and becomes
// non-zero while it waits (12017). On the UI thread it lets the window paint
// while it waits (PumpUiEvents) and fails (12017) once a close request has
// closed a window (UiCloseRequested); HttpSendRequest waits the same way.
bool InternetReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read,
                      const std::atomic<int>* abort = nullptr);

// Body bytes that have arrived and wait to be read: a read of at most that
// many returns without waiting. Never waits itself.
DWORD InternetBufferedBytes(HINTERNET request);

// Closes any handle; null is ignored.
void InternetCloseHandle(HINTERNET handle);

// The error number of the last failing call on this thread.
DWORD GetLastError();
void SetLastError(DWORD error);

// Loads the HTTP module, which runs libcurl's global set-up; the first HTTP
// call does it otherwise. Any thread may call it: concurrent first calls wait
// for the one load, and libcurl's set-up is thread-safe since 7.84.
void HttpGlobalInit();

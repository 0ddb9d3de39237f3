#pragma once

#include <string>

#include "platform/Http.h"
#include "platform/Testing.h"

// The HTTP client lives in a module of its own, loaded on the first HTTP call,
// so that a start that never fetches never maps libcurl and its dependency
// tree (TLS, Kerberos, LDAP, SSH, ...). Http.h stays the interface: the
// program's functions of that name forward through the table below.
//
// The module is found from the running executable's folder: `../lib/quillon`
// (the install's libdir seen from its bindir), which the build tree mirrors
// for every program it builds (see the top-level CMakeLists.txt).

// What the module calls back into: the window's thread lives in the program.
struct HttpModuleHost {
    bool (*isUiThread)();
    void (*pumpUiEvents)();
    bool (*shuttingDown)();
    bool (*uiCloseRequested)();
};

// Raised whenever the table changes, so that a stale module from another
// build is refused rather than called through the wrong slots.
inline constexpr unsigned kHttpModuleVersion = 2;

struct HttpModuleApi {
    unsigned version;
    unsigned size;  // sizeof(HttpModuleApi) as the module was built
    decltype(&::InternetCrackUrl) crackUrl;
    decltype(&::InternetOpen) open;
    decltype(&::InternetConnect) connect;
    decltype(&::HttpOpenRequest) openRequest;
    decltype(&::HttpSendRequest) sendRequest;
    decltype(&::HttpQueryStatusCode) queryStatusCode;
    decltype(&::HttpQueryHeader) queryHeader;
    decltype(&::HttpQueryRedirects) queryRedirects;
    decltype(&::InternetReadFile) readFile;
    decltype(&::InternetBufferedBytes) bufferedBytes;
    decltype(&::InternetCloseHandle) closeHandle;
    decltype(&::GetLastError) getLastError;
    decltype(&::SetLastError) setLastError;
    decltype(&::SetHttpTimeouts) setTimeouts;
    decltype(&::SetHttpCaFile) setCaFile;
};

// The module's one exported symbol. It runs libcurl's global set-up before
// it returns, so that no thread can reach libcurl before it.
inline constexpr char kHttpModuleEntry[] = "QuillonHttpModule";
using HttpModuleEntry = const HttpModuleApi* (*)(const HttpModuleHost* host);

struct HttpModuleLoad {
    const HttpModuleApi* api = nullptr;  // null on failure
    std::string error;                   // why, for the user to read
};

// Where this executable's module is.
std::string HttpModulePath();

// Loads the module at `path` and hands it the host table; never unloads. Safe
// to call from any thread; a file already loaded is not loaded again.
HttpModuleLoad LoadHttpModule(const std::string& path);

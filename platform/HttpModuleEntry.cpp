// The module's side of the boundary: the table of Http.cpp's functions, and
// the window-thread calls they make, answered by the program.
#include "platform/UiThread.h"
#include "platform/detail/HttpModule.h"

namespace {

// Null until QuillonHttpModule stores the loader's table. The four functions below dereference it
// unchecked, so none of them may run before that.
const HttpModuleHost* g_host = nullptr;

// The loader compares version and size with its own values and refuses the module if either
// differs, before it calls through any pointer here.
constexpr HttpModuleApi kApi{
    .version = kHttpModuleVersion,
    .size = sizeof(HttpModuleApi),
    .crackUrl = &InternetCrackUrl,
    .open = &InternetOpen,
    .connect = &InternetConnect,
    .openRequest = &HttpOpenRequest,
    .sendRequest = &HttpSendRequest,
    .queryStatusCode = &HttpQueryStatusCode,
    .queryHeader = &HttpQueryHeader,
    .queryRedirects = &HttpQueryRedirects,
    .readFile = &InternetReadFile,
    .bufferedBytes = &InternetBufferedBytes,
    .closeHandle = &InternetCloseHandle,
    .getLastError = &GetLastError,
    .setLastError = &SetLastError,
    .setTimeouts = &SetHttpTimeouts,
    .setCaFile = &SetHttpCaFile,
};

}  // namespace

bool IsUiThread() {
    return g_host->isUiThread();
}

void PumpUiEvents() {
    g_host->pumpUiEvents();
}

bool ShuttingDown() {
    return g_host->shuttingDown();
}

bool UiCloseRequested() {
    return g_host->uiCloseRequested();
}

extern "C" __attribute__((visibility("default"))) const HttpModuleApi* QuillonHttpModule(
    const HttpModuleHost* host) {
    // Stored before HttpGlobalInit, so that whatever the set-up runs can already reach the
    // window-thread functions.
    g_host = host;
    HttpGlobalInit();
    return &kApi;
}

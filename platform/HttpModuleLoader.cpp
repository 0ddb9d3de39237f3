#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "platform/UiThread.h"
#include "platform/detail/HttpModule.h"

std::string HttpModulePath() {
    // Not the loader's own search: the folder must be this program's, whatever
    // LD_LIBRARY_PATH says, and a sanitizer's dlopen searches on its own behalf.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / QUILLON_HTTP_MODULE).lexically_normal().string();
}

HttpModuleLoad LoadHttpModule(const std::string& path) {
    const char* file = path.c_str();
    static const HttpModuleHost host{&IsUiThread, &PumpUiEvents, &ShuttingDown, &UiCloseRequested};
    HttpModuleLoad load;
    // Local: its copies of the text helpers must not stand in for ours.
    void* module = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        load.error = dlerror();
        return load;
    }
    auto entry = reinterpret_cast<HttpModuleEntry>(dlsym(module, kHttpModuleEntry));
    if (entry == nullptr) {
        load.error = path + " is not an HTTP module of this program (no " + kHttpModuleEntry + ")";
        return load;
    }
    const HttpModuleApi* api = entry(&host);
    if (api == nullptr || api->version != kHttpModuleVersion ||
        api->size != sizeof(HttpModuleApi)) {
        load.error = path + " belongs to another build of this program";
        return load;
    }
    load.api = api;
    return load;
}

// A module from another build: the entry is there, its table is not ours.
#include "platform/detail/HttpModule.h"

extern "C" __attribute__((visibility("default"))) const HttpModuleApi* QuillonHttpModule(
    const HttpModuleHost*) {
    static const HttpModuleApi api = [] {
        HttpModuleApi stale{};
        stale.version = kHttpModuleVersion + 1;
        stale.size = sizeof(HttpModuleApi);
        return stale;
    }();
    return &api;
}

/*
 * Works out the front part of the service addresses once and keeps it in one string, which readers
 * share by reference and the test setter overwrites.
 */
#include "directory/ServiceBase.h"

#include <cstdlib>

#ifndef QUILLON_SERVICE_BASE
#define QUILLON_SERVICE_BASE "http://localhost"
#endif

namespace {

CString& Base() {
    static CString base = DefaultServiceBase();
    return base;
}

}  // namespace

CString DefaultServiceBase() {
    const char* fromEnvironment = std::getenv("QUILLON_SERVICE_BASE");
    // A variable set to nothing counts as unset.
    if (fromEnvironment != nullptr && *fromEnvironment != '\0')
        return CString::FromUtf8(fromEnvironment);
    return QUILLON_SERVICE_BASE;
}

const CString& ServiceBase() {
    return Base();
}

// Declared for tests only, in tests/support/ServiceBaseForTesting.h.
void SetServiceBaseForTesting(const CString& base) {
    Base() = base;
}

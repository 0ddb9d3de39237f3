// Apart from FuzzSupport.cpp so that programs linking no Qt have it too.
#include <cstdio>

#include "fuzz/FuzzSupport.h"

void InvariantFailed(const char* what, const std::string& detail) {
    std::fprintf(stderr, "invariant failed: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

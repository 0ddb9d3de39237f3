#include "service/fuzz/FuzzCheck.h"

#include <cstdio>
#include <cstdlib>

void InvariantFailed(const char* what, const std::string& detail) {
    std::fprintf(stderr, "invariant failed: %s\n  %s\n", what, detail.c_str());
    std::abort();
}

// The test run's PostgreSQL cluster: `setup` before the first test that
// uses it, `cleanup` after the last, in the folder QUILLON_TEST_PG names.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "service/tests/PgCluster.h"

int main(int argc, char** argv) {
    const char* folder = std::getenv("QUILLON_TEST_PG");
    std::string step = argc == 2 ? argv[1] : "";
    if (folder == nullptr || *folder == '\0' || (step != "setup" && step != "cleanup")) {
        std::fprintf(stderr, "usage: QUILLON_TEST_PG=FOLDER pg-test-cluster setup|cleanup\n");
        return 2;
    }
    try {
        if (step == "setup")
            PgCluster::SetUpRun(folder);
        else
            PgCluster::CleanUpRun(folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pg-test-cluster %s: %s\n", step.c_str(), e.what());
        return 1;
    }
    return 0;
}

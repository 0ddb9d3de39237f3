// A sync of the store's log that fails, as a disk's write error makes it:
// this program's own fdatasync fails on demand for files named "*-wal" and
// passes every other call on to the C library's.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "service/SqliteStore.h"
#include "service/tests/ErrorLogCapture.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceFixture.h"
#include "tests/support/TempFolder.h"

namespace {

std::atomic<int> failingSyncs{0};  // of the log, from now on

bool IsLog(int fd) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 4 && std::string(target, static_cast<std::size_t>(n)).ends_with("-wal");
}

}  // namespace

extern "C" int fdatasync(int fd) {
    using Sync = int (*)(int);
    static Sync real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fdatasync"));
    if (failingSyncs.load() > 0 && IsLog(fd)) {
        failingSyncs.fetch_sub(1);
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

using service::Report;
using service::SqliteStore;
using service::StoreError;

// Of every thread of this process so far.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

std::string ErrorOf(SqliteStore& store) {
    try {
        store.MakeDurable();
    } catch (const StoreError& e) {
        return e.what();
    }
    return "";
}

TEST(SqliteSyncFailure, NothingIsDurableAfterAFailedSyncUntilTheStoreIsOpenedAgain) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    {
        SqliteStore store(path);
        const Report before[] = {{"http://a.test/", "A", 1}};
        store.CommitGroup(before);
        EXPECT_EQ(ErrorOf(store), "");

        const Report lost[] = {{"http://b.test/", "B", 2}};
        store.CommitGroup(lost);
        failingSyncs = 1;
        std::string failure = ErrorOf(store);
        EXPECT_EQ(failure, "cannot sync " + path +
                               "-wal: Input/output error; no report is recorded until the "
                               "service is restarted");
        ASSERT_EQ(failingSyncs.load(), 0) << "the log was synced";

        // The disk takes this sync, but what it covers follows what the
        // failed one may have lost.
        const Report after[] = {{"http://c.test/", "C", 3}};
        store.CommitGroup(after);
        EXPECT_EQ(ErrorOf(store), failure);
        EXPECT_EQ(ErrorOf(store), failure);

        // The fold, whose reports can no longer become durable, stops
        // looking for them.
        std::this_thread::sleep_for(SqliteStore::kFoldInterval);
        const long switches = ContextSwitches();
        std::this_thread::sleep_for(SqliteStore::kFoldInterval);
        EXPECT_LT(ContextSwitches() - switches, 20) << "a thread keeps waking";
    }
    // Opened again, it has what reached the disk and syncs as before.
    SqliteStore store(path);
    const Report next[] = {{"http://d.test/", "D", 4}};
    store.CommitGroup(next);
    EXPECT_EQ(ErrorOf(store), "");
}

TEST(SqliteSyncFailure, ReportsAndTheHealthCheckAreAnswered503AndTheFailureIsLoggedOnce) {
    TempFolder dir;
    ErrorLogCapture log(dir.File("error.log").string());
    ASSERT_TRUE(log.Capturing());
    {
        SqliteStore store(dir.File("directory.db").string());
        InProcessService service(store);
        EXPECT_EQ(Get(service.port(), ReportTarget("http://a.test/", "A")).status, 200);
        EXPECT_EQ(Get(service.port(), "/healthz").body, "ok\n");
        failingSyncs = 1;
        for (const char* url : {"http://b.test/", "http://c.test/", "http://d.test/"})
            EXPECT_EQ(Get(service.port(), ReportTarget(url, "T")).status, 503) << url;
        EXPECT_EQ(Get(service.port(), "/podcast/biblio.php?Nread=10").body,
                  "A\nhttp://a.test/\nEND")
            << "nothing of a failed sync is listed";
        HttpReply health = Get(service.port(), "/healthz");
        EXPECT_EQ(health.status, 503) << "a balancer sends its reports elsewhere";
        EXPECT_EQ(health.body, "store: cannot sync " + dir.File("directory.db").string() +
                                   "-wal: Input/output error; no report is recorded until the "
                                   "service is restarted\n");
    }
    std::string said = log.Logged();
    std::size_t first = said.find("no report is recorded until the service is restarted");
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(first, said.rfind("no report is recorded until the service is restarted"))
        << "said once: " << said;
}

}  // namespace

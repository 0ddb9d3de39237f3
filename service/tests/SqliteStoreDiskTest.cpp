#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "service/SqliteStore.h"
#include "service/tests/ErrorLogCapture.h"
#include "service/tests/SmallDiskVfs.h"
#include "tests/support/TempFolder.h"

namespace {

using service::Report;
using service::SqliteStore;
using service::StoreError;

constexpr std::int64_t kDisk = 4 << 20;

std::vector<Report> Group(int first, int count) {
    std::vector<Report> group;
    for (int i = first; i < first + count; ++i)
        group.push_back({"http://feed-" + std::to_string(i) + ".example/rss",
                         "A podcast numbered " + std::to_string(i), i});
    return group;
}

// Commits groups of distinct feeds until the first refusal; returns how
// many reports were acknowledged before it.
int FillUntilRefused(SqliteStore& store) {
    constexpr int kGroup = 8;
    int acknowledged = 0;
    // Far more than the disk can take: the loop ends by a refusal.
    while (acknowledged < 200000) {
        try {
            store.CommitGroup(Group(acknowledged, kGroup));
        } catch (const StoreError&) {
            return acknowledged;
        }
        acknowledged += kGroup;
    }
    return -1;
}

TEST(SqliteStoreDisk, TheLogLeavesASmallDiskToTheReportsAndAKilledStoreServesOnceRestarted) {
    TempFolder dir;
    std::filesystem::create_directories(dir.File("disk"));
    std::string path = dir.File("disk/directory.db").string();
    SmallDiskVfs disk(dir.File("disk"), kDisk);

    // Filled in a child that then dies without closing anything, as under
    // kill -9 on the full disk.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        int acknowledged = -1;
        try {
            SqliteStore store(path);
            acknowledged = FillUntilRefused(store);
        } catch (const StoreError&) {
        }
        _exit(write(pipeEnds[1], &acknowledged, sizeof acknowledged) == sizeof acknowledged ? 0
                                                                                            : 1);
    }
    close(pipeEnds[1]);
    int acknowledged = -1;
    ASSERT_EQ(read(pipeEnds[0], &acknowledged, sizeof acknowledged),
              static_cast<ssize_t>(sizeof acknowledged));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GE(acknowledged, 8000) << "the log took the disk from the reports";

    // What the store says on the error log, in a file.
    ErrorLogCapture log(dir.File("error.log").string());
    ASSERT_TRUE(log.Capturing());

    int refusedBefore = disk.Refused();
    SqliteStore store(path);
    auto listed = store.RecentFeeds(1000000);
    EXPECT_EQ(listed.size(), static_cast<std::size_t>(acknowledged))
        << "every acknowledged report is listed after the restart";
    EXPECT_EQ(store.ReportCount(), acknowledged);
    EXPECT_THROW(store.CommitGroup(Group(acknowledged, 1)), StoreError);
    EXPECT_GT(disk.Refused(), refusedBefore) << "the refusal came from the full disk";

    // The acknowledged reports wait to be folded; the fold says why it
    // cannot, once, and says so again when it can.
    EXPECT_TRUE(log.WaitFor("; the feeds are folded again once it can be written\n"))
        << log.Logged();

    // Room for the reports and for their feeds, which none of the reports'
    // commits folded.
    disk.SetLimit(4 * kDisk);
    auto states = store.CommitGroup(Group(acknowledged, 1));
    ASSERT_EQ(states.size(), 1u);
    store.MakeDurable();  // a fold takes in only durable reports
    EXPECT_EQ(store.RecentFeeds(1).front().url, states.front().url);
    EXPECT_TRUE(log.WaitFor("store: the feeds are folded again\n")) << log.Logged();
    std::string said = log.Logged();
    EXPECT_EQ(said.find("once it can be written"), said.rfind("once it can be written"))
        << "said once, not at every try: " << said;
}

}  // namespace

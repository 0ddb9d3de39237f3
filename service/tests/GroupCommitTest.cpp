#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/SqliteStore.h"
#include "service/tests/RawHttp.h"
#include "service/tests/ServiceFixture.h"
#include "tests/support/PollUntil.h"
#include "tests/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using service::FeedState;
using service::Report;
using service::SqliteStore;
using service::Store;
using service::StoreError;

// A real store whose commits wait while the gate is shut (ten seconds at
// most, so a failing test cannot hang), or fail.
class GatedStore : public Store {
public:
    explicit GatedStore(Store& inner) : inner_(inner) {}

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override {
        std::unique_lock lock(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return open_; });
        sizes_.push_back(group.size());
        if (fail_)
            throw StoreError("disk on fire");
        return inner_.CommitGroup(group);
    }
    std::vector<FeedState> RecentFeeds(std::size_t limit) override {
        return inner_.RecentFeeds(limit);
    }

    void Shut() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    void FailFromNowOn() {
        std::lock_guard lock(mutex_);
        fail_ = true;
    }
    bool WaitEntered(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
    }
    std::vector<std::size_t> Sizes() {
        std::lock_guard lock(mutex_);
        return sizes_;
    }

private:
    Store& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool fail_ = false;
    int entered_ = 0;
    std::vector<std::size_t> sizes_;
};

std::string Url(int i) {
    return "http://f.test/" + std::to_string(i);
}

TEST(GroupCommit, ReportsThatArriveDuringACommitGoInTheNextGroupAndWaitForIt) {
    TempFolder dir;
    SqliteStore file(dir.File("directory.db").string());
    GatedStore store(file);
    InProcessService service(store);

    store.Shut();
    Connection first(service.port());
    first.Send("GET " + ReportTarget(Url(0), "T") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(store.WaitEntered(1));

    std::vector<std::unique_ptr<Connection>> waiting;
    for (int i = 1; i <= 20; ++i) {
        waiting.push_back(std::make_unique<Connection>(service.port()));
        waiting.back()->Send("GET " + ReportTarget(Url(i), "T") + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    ASSERT_TRUE(PollUntil([&] { return service.committer().Queued() == 20; }));
    // Nothing is answered before its group is on disk.
    EXPECT_TRUE(first.NothingToRead());
    for (auto& connection : waiting)
        EXPECT_TRUE(connection->NothingToRead());
    EXPECT_EQ(file.ReportCount(), 0);

    store.Open();
    EXPECT_EQ(first.Read().status, 200);
    for (auto& connection : waiting)
        EXPECT_EQ(connection->Read().status, 200);
    EXPECT_EQ(store.Sizes(), (std::vector<std::size_t>{1, 20}));
    EXPECT_EQ(file.ReportCount(), 21);
}

TEST(GroupCommit, AFailedGroupIsAnswered503AndLeavesTheListingAlone) {
    SqliteStore memory(":memory:");
    GatedStore store(memory);
    InProcessService service(store);
    ASSERT_EQ(Get(service.port(), ReportTarget(Url(1), "One")).status, 200);

    store.FailFromNowOn();
    HttpReply failed = Get(service.port(), ReportTarget(Url(2), "Two"));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, "the report could not be stored; try again later\n");
    EXPECT_EQ(Get(service.port(), "/podcast/biblio.php?Nread=10").body, "One\n" + Url(1) + "\nEND");
    EXPECT_EQ(memory.ReportCount(), 1);
}

// A real store whose syncs wait while the gate is shut (ten seconds at most)
// or fail.
class SyncGatedStore : public Store {
public:
    explicit SyncGatedStore(SqliteStore& inner) : inner_(inner) {}

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override {
        return inner_.CommitGroup(group);
    }
    std::vector<FeedState> RecentFeeds(std::size_t limit) override {
        return inner_.RecentFeeds(limit);
    }
    void MakeDurable() override {
        std::unique_lock lock(mutex_);
        ++syncs_;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [&] { return open_; });
        if (fail_)
            throw StoreError("disk on fire");
        inner_.MakeDurable();
    }

    void Shut(bool fail) {
        std::lock_guard lock(mutex_);
        open_ = false;
        fail_ = fail;
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool WaitSyncing() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return syncs_ > 0; });
    }

private:
    SqliteStore& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    bool fail_ = false;
    int syncs_ = 0;
};

TEST(GroupCommit, AReportIsListedAndAnsweredOnlyOnceItsSyncHasReturned) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "the sync fails" : "the sync succeeds");
        TempFolder dir;
        SqliteStore file(dir.File("directory.db").string());
        SyncGatedStore store(file);
        InProcessService service(store);

        store.Shut(fail);
        Connection reporter(service.port());
        reporter.Send("GET " + ReportTarget(Url(1), "One") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(store.WaitSyncing());
        // Committed, but neither answered nor listed before the sync returns.
        EXPECT_EQ(file.ReportCount(), 1);
        EXPECT_TRUE(reporter.NothingToRead());
        EXPECT_EQ(Get(service.port(), "/podcast/biblio.php?Nread=10").body, "END");

        store.Open();
        HttpReply reply = reporter.Read();
        EXPECT_EQ(reply.status, fail ? 503 : 200);
        EXPECT_EQ(Get(service.port(), "/podcast/biblio.php?Nread=10").body,
                  fail ? "END" : "One\n" + Url(1) + "\nEND");
    }
}

TEST(GroupCommit, StoppingCommitsAndAnswersTheReportsInFlight) {
    SqliteStore memory(":memory:");
    GatedStore store(memory);
    InProcessService service(store);

    store.Shut();
    std::vector<std::unique_ptr<Connection>> inFlight;
    for (int i = 0; i < 5; ++i) {
        inFlight.push_back(std::make_unique<Connection>(service.port()));
        inFlight.back()->Send("GET " + ReportTarget(Url(i), "T") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        // One in the group being written, four waiting for the next.
        if (i == 0) {
            ASSERT_TRUE(store.WaitEntered(1));
        }
    }
    ASSERT_TRUE(PollUntil([&] { return service.committer().Queued() == 4; }));
    Connection idle(service.port());

    std::thread stopper([&] { service.Stop(); });
    EXPECT_TRUE(idle.ClosedWithin(5s));
    store.Open();
    for (auto& connection : inFlight) {
        HttpReply reply = connection->Read();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers["connection"], "close");
    }
    stopper.join();
    EXPECT_EQ(memory.ReportCount(), 5);
}

TEST(GroupCommit, TheStoreIsCalledWhenIdleForAsLongAsItAsks) {
    // A store that put off work after a group: it asks for two more idle
    // calls 5 ms apart, then is done until the next group.
    class DeferringStore : public Store {
    public:
        std::vector<FeedState> CommitGroup(std::span<const Report> group) override {
            std::lock_guard lock(mutex);
            owed = 3;
            return {{group[0].url, group[0].title, 1}};
        }
        std::vector<FeedState> RecentFeeds(std::size_t) override { return {}; }
        std::chrono::milliseconds Idle() override {
            std::lock_guard lock(mutex);
            ++calls;
            if (owed > 0)
                --owed;
            return owed > 0 ? 5ms : 0ms;
        }
        std::mutex mutex;
        int owed = 0;
        int calls = 0;
    } store;
    service::Listing listing;
    service::GroupCommitter committer(store, listing);
    auto calls = [&] {
        std::lock_guard lock(store.mutex);
        return store.calls;
    };
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(calls(), 0) << "called before any group";

    for (int round = 1; round <= 2; ++round) {
        committer.Submit({"http://a.test/", "A", round}, [](bool) {});
        EXPECT_TRUE(PollUntil([&] { return calls() == 3 * round; })) << calls();
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(calls(), 3 * round) << "called again after it was done";
    }
}

}  // namespace

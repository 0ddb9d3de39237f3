#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "service/GroupCommitter.h"
#include "service/Listing.h"
#include "service/OwnCommits.h"
#include "service/PgConnection.h"
#include "service/PgFollower.h"
#include "service/PgStore.h"
#include "service/tests/PgCluster.h"
#include "service/tests/PgSql.h"
#include "tests/support/PollUntil.h"

namespace {

using namespace std::chrono_literals;
using service::Listing;
using service::PgFollower;
using service::PgStore;
using service::Report;

std::string Body(Listing& listing) {
    return listing.Snapshot()->Body(10);
}

// One instance writes through its store; the other's listing follows.
class PgFollowerTest : public ::testing::Test {
protected:
    // The run's server, or one of the test's own for a test that takes it
    // away.
    explicit PgFollowerTest(bool ownServer = false)
        : own_(ownServer ? PgCluster::Own() : nullptr) {}

    std::unique_ptr<PgCluster> own_;
    PgCluster& cluster_ = own_ ? *own_ : PgCluster::Shared();
    std::string db_ = cluster_.CreateDatabase();
    PgStore writer_{db_, "writer"};
    Listing listing_;
};

TEST_F(PgFollowerTest, NoticesBringAnotherInstancesCommitsAtOnce) {
    // A poll this long never comes during the test. The follower looks once
    // as it starts; what is committed afterwards can only come by a notice.
    PgFollower follower(db_, "reader", listing_, nullptr, 1h);
    follower.Start();
    PgStore writer(db_, "writer", nullptr, 300ms);
    Listing own;
    service::GroupCommitter committer(writer, own);
    auto commit = [&](Report report) {
        std::atomic<bool> done{false};
        committer.Submit(std::move(report), [&](bool) { done = true; });
        return PollUntil([&] { return done.load(); });
    };
    ASSERT_TRUE(commit({"http://a.test/", "A", 1}));
    ASSERT_TRUE(PollUntil([&] { return Body(listing_) == "A\nhttp://a.test/\nEND"; }))
        << Body(listing_);
    // Too soon after the first for a notice of its own: it is announced
    // once the gap has passed and the committer is idle.
    ASSERT_TRUE(commit({"http://b.test/", "B", 2}));
    EXPECT_TRUE(PollUntil(
        [&] { return Body(listing_) == "B\nhttp://b.test/\nA\nhttp://a.test/\nEND"; }, 1s))
        << Body(listing_);
}

TEST_F(PgFollowerTest, ABusyInstanceSendsAtMostOneNoticePerGap) {
    service::PgConnection listener(db_);
    listener.Run((std::string("LISTEN ") + PgStore::kChannel).c_str());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        const Report group[] = {{"http://busy.test/" + std::to_string(i), "Busy", i}};
        writer_.CommitGroup(group);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    // What is still unannounced goes out when idle.
    while (writer_.Idle() > 0ms)
        std::this_thread::sleep_for(1ms);

    std::size_t notices = 0;
    ASSERT_TRUE(PollUntil([&] {
        notices += listener.TakeNotifications().size();
        return notices > 0;
    }));
    std::this_thread::sleep_for(100ms);
    notices += listener.TakeNotifications().size();
    EXPECT_LE(notices, static_cast<std::size_t>(elapsed / PgStore::kNoticeGap) + 2) << notices;
}

TEST_F(PgFollowerTest, ThePollFindsCommitsWithoutANotificationAndInAnyCommitOrder) {
    // Notifications from "writer" are taken as this instance's own, so
    // only the poll can bring changes.
    PgFollower follower(db_, "writer", listing_, nullptr, 50ms);
    follower.Start();

    // Another instance's transaction takes its order and stays open while
    // a later one commits and is seen.
    PgSql slow(db_);
    slow.Column("BEGIN");
    slow.Column(
        "INSERT INTO feeds (url, title, title_order, last_report, changed_by) VALUES "
        "('http://slow.test/', 'Slow', 1, nextval('report_order'), pg_current_xact_id())");
    const Report group[] = {{"http://fast.test/", "Fast", 1}};
    writer_.CommitGroup(group);
    ASSERT_TRUE(PollUntil([&] { return Body(listing_) == "Fast\nhttp://fast.test/\nEND"; }))
        << Body(listing_);

    slow.Column("COMMIT");
    EXPECT_TRUE(PollUntil([&] {
        return Body(listing_) == "Fast\nhttp://fast.test/\nSlow\nhttp://slow.test/\nEND";
    })) << Body(listing_);
}

TEST_F(PgFollowerTest, LeavesThisInstancesOwnCommitsToItsCommitter) {
    // The own store's groups are listed by its committer, which this test
    // leaves out: they must not come back through the follower, while the
    // other instance's, committed after them, do.
    service::OwnCommits own;
    PgStore mine(db_, "mine", &own);
    PgFollower follower(db_, "mine", listing_, &own, 20ms);
    follower.Start();
    const Report ownGroup[] = {{"http://own.test/", "Own", 1}};
    mine.CommitGroup(ownGroup);
    const Report otherGroup[] = {{"http://other.test/", "Other", 2}};
    writer_.CommitGroup(otherGroup);
    ASSERT_TRUE(PollUntil([&] { return Body(listing_) == "Other\nhttp://other.test/\nEND"; }))
        << Body(listing_);
    std::this_thread::sleep_for(100ms);  // several more looks
    EXPECT_EQ(Body(listing_), "Other\nhttp://other.test/\nEND");

    // Once another instance writes the same feed, it is theirs to read.
    const Report takenOver[] = {{"http://own.test/", "", 3}};
    writer_.CommitGroup(takenOver);
    EXPECT_TRUE(PollUntil([&] {
        return Body(listing_) == "Own\nhttp://own.test/\nOther\nhttp://other.test/\nEND";
    })) << Body(listing_);
}

TEST_F(PgFollowerTest, AnOwnCommitReadBeforeItIsRecordedIsNotListed) {
    // The store's order: under way, committed (and at once visible to the
    // follower), and only then recorded.
    service::OwnCommits own;
    PgFollower follower(db_, "mine", listing_, &own, 20ms);
    follower.Start();
    own.Begin();
    PgSql sql(db_);
    const std::string transaction = sql.Column(
        "INSERT INTO feeds VALUES ('http://own.test/', 'Own', 1, 1, pg_current_xact_id()) "
        "RETURNING changed_by::text")[0];
    const Report otherGroup[] = {{"http://other.test/", "Other", 2}};
    writer_.CommitGroup(otherGroup);
    // Looks come every 20 ms; what they read waits for the commit under way.
    EXPECT_FALSE(PollUntil([&] { return Body(listing_) != "END"; }, 500ms)) << Body(listing_);

    own.Add(std::stoull(transaction));
    own.End();
    EXPECT_TRUE(PollUntil([&] { return Body(listing_) == "Other\nhttp://other.test/\nEND"; }))
        << Body(listing_);
}

TEST(OwnCommits, ForgetsWhatIsOlderThanAskedAndBeyondItsCapacity) {
    service::OwnCommits own(3);
    for (std::uint64_t t : {10, 7, 12, 11})
        own.Add(t);
    EXPECT_EQ(own.From(0), (std::vector<std::uint64_t>{7, 12, 11}));
    EXPECT_EQ(own.From(11), (std::vector<std::uint64_t>{12, 11}));
    EXPECT_EQ(own.From(0), (std::vector<std::uint64_t>{12, 11}));
}

class PgFollowerOutageTest : public PgFollowerTest {
protected:
    PgFollowerOutageTest() : PgFollowerTest(true) {}
};

TEST_F(PgFollowerOutageTest, KeepsTheListingThroughAnOutageAndFollowsAgainAfter) {
    PgCluster& cluster = cluster_;
    PgFollower follower(db_, "reader", listing_);
    follower.Start();
    const Report before[] = {{"http://before.test/", "Before", 1}};
    writer_.CommitGroup(before);
    ASSERT_TRUE(PollUntil([&] { return Body(listing_) == "Before\nhttp://before.test/\nEND"; }));

    cluster.Stop();
    EXPECT_EQ(Body(listing_), "Before\nhttp://before.test/\nEND");
    cluster.Start();
    const Report after[] = {{"http://after.test/", "After", 2}};
    ASSERT_TRUE(PollUntil([&] {
        try {
            writer_.CommitGroup(after);
            return true;
        } catch (const service::StoreError&) {
            return false;
        }
    }));
    EXPECT_TRUE(PollUntil([&] {
        return Body(listing_) == "After\nhttp://after.test/\nBefore\nhttp://before.test/\nEND";
    })) << Body(listing_);
}

TEST(PgFollower, ADatabaseThatIsDownFailsAtOnce) {
    Listing listing;
    std::string nowhere = "host=" + (PgCluster::Shared().dir() / "nowhere").string();
    EXPECT_THROW(PgFollower(nowhere, "reader", listing), service::StoreError);
}

}  // namespace

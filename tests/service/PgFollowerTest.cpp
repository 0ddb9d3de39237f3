#include <gtest/gtest.h>

#include "service/Listing.h"
#include "service/PgFollower.h"
#include "service/PgStore.h"
#include "tests/service/PgCluster.h"
#include "tests/service/PgSql.h"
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
    std::string db_ = PgCluster::Shared().CreateDatabase();
    PgStore writer_{db_, "writer"};
    Listing listing_;
};

TEST_F(PgFollowerTest, ANotificationBringsAnotherInstancesCommitAtOnce) {
    // A poll this long never comes during the test. The follower looks once
    // as it starts; once the first commit is in, the second can only come
    // by its notification.
    PgFollower follower(db_, "reader", listing_, 1h);
    follower.Start();
    const Report first[] = {{"http://a.test/", "A", 1}};
    writer_.CommitGroup(first);
    ASSERT_TRUE(PollUntil([&] { return Body(listing_) == "A\nhttp://a.test/\nEND"; }))
        << Body(listing_);
    const Report second[] = {{"http://b.test/", "B", 2}};
    writer_.CommitGroup(second);
    EXPECT_TRUE(PollUntil(
        [&] { return Body(listing_) == "B\nhttp://b.test/\nA\nhttp://a.test/\nEND"; }, 1s))
        << Body(listing_);
}

TEST_F(PgFollowerTest, ThePollFindsCommitsWithoutANotificationAndInAnyCommitOrder) {
    // Notifications from "writer" are taken as this instance's own, so
    // only the poll can bring changes.
    PgFollower follower(db_, "writer", listing_, 50ms);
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

TEST_F(PgFollowerTest, KeepsTheListingThroughAnOutageAndFollowsAgainAfter) {
    PgCluster& cluster = PgCluster::Shared();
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

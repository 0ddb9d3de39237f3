// What every check store promises, run against each from one table.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "service/PgChecks.h"
#include "service/PgStore.h"
#include "service/SqliteChecks.h"
#include "service/SqliteStore.h"
#include "service/tests/PgCluster.h"
#include "tests/support/TempFolder.h"

namespace {

using service::CheckStore;
using service::ClaimFor;
using service::FeedCheck;
using service::Report;
using service::Store;

// A report store and check stores over one database.
class Place {
public:
    virtual ~Place() = default;
    virtual std::unique_ptr<Store> OpenStore() = 0;
    virtual std::unique_ptr<CheckStore> OpenChecks() = 0;
};

class SqlitePlace : public Place {
public:
    std::unique_ptr<Store> OpenStore() override {
        return std::make_unique<service::SqliteStore>(path_);
    }
    std::unique_ptr<CheckStore> OpenChecks() override {
        return std::make_unique<service::SqliteChecks>(path_);
    }

private:
    TempFolder dir_;
    std::string path_ = dir_.File("directory.db").string();
};

class PgPlace : public Place {
public:
    std::unique_ptr<Store> OpenStore() override {
        return std::make_unique<service::PgStore>(conninfo_, "test");
    }
    std::unique_ptr<CheckStore> OpenChecks() override {
        return std::make_unique<service::PgChecks>(conninfo_);
    }

private:
    std::string conninfo_ = PgCluster::Shared().CreateDatabase();
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Place>()> place;
};

void PrintTo(const Kind& kind, std::ostream* os) {
    *os << kind.name;
}

class CheckStoreTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        place_ = GetParam().place();
        store_ = place_->OpenStore();
        checks_ = place_->OpenChecks();
    }

    static constexpr std::int64_t kNow = 1'800'000'000'000;
    static constexpr std::int64_t kMinute = 60'000;

    std::unique_ptr<Place> place_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<CheckStore> checks_;
};

TEST_P(CheckStoreTest, AClaimKeepsOthersOffUntilSavedOrRunOut) {
    const std::string url = "http://a.test/feed";
    auto first =
        checks_->TakeClaim(url, ClaimFor::kReport, kNow, kNow - 360 * kMinute, kNow + kMinute);
    EXPECT_TRUE(first.claimed);
    ASSERT_TRUE(first.check);
    EXPECT_EQ(first.check->firstSeen, kNow);
    EXPECT_EQ(first.check->checkedAt, 0);

    auto other = place_->OpenChecks();
    auto held =
        other->TakeClaim(url, ClaimFor::kReport, kNow + 1, kNow - 360 * kMinute, kNow + kMinute);
    EXPECT_FALSE(held.claimed);
    // Once the claim has run out, another may take it.
    auto later = kNow + 2 * kMinute;
    EXPECT_TRUE(
        other->TakeClaim(url, ClaimFor::kReport, later, later - 360 * kMinute, later + kMinute)
            .claimed);

    FeedCheck saved;
    saved.url = url;
    saved.firstSeen = kNow;
    saved.checkedAt = later;
    saved.listed = saved.everListed = true;
    saved.listedUrl = "http://b.test/feed";
    saved.title = "Caf\u00E9";
    saved.failures = 0;
    saved.nextCheck = later + 1440 * kMinute;
    saved.etag = "\"v1\"";
    saved.lastModified = "Wed, 23 Dec 2026 10:00:00 GMT";
    other->Save(saved);

    // Checked within the fresh window: no claim, and the row as saved.
    auto fresh = checks_->TakeClaim(url, ClaimFor::kReport, later + 1, later - 1, later + kMinute);
    EXPECT_FALSE(fresh.claimed);
    ASSERT_TRUE(fresh.check);
    const FeedCheck& read = *fresh.check;
    EXPECT_EQ(read.checkedAt, saved.checkedAt);
    EXPECT_TRUE(read.listed);
    EXPECT_TRUE(read.everListed);
    EXPECT_EQ(read.listedUrl, saved.listedUrl);
    EXPECT_EQ(read.title, saved.title);
    EXPECT_EQ(read.nextCheck, saved.nextCheck);
    EXPECT_EQ(read.etag, saved.etag);
    EXPECT_EQ(read.lastModified, saved.lastModified);
    // Past the window a report claims it again.
    EXPECT_TRUE(
        checks_->TakeClaim(url, ClaimFor::kReport, later + 1, later, later + kMinute).claimed);
}

TEST_P(CheckStoreTest, DueRechecksAndUncheckedFeedsAreFound) {
    const Report group[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 2}};
    store_->CommitGroup(group);
    if (auto* sqlite = dynamic_cast<service::SqliteStore*>(store_.get()))
        sqlite->FoldNow();  // what the checks read of the feeds follows the fold
    auto unchecked = checks_->Unchecked(10);
    ASSERT_EQ(unchecked.size(), 2u);
    EXPECT_EQ(unchecked[0].url, "http://b.test/");
    EXPECT_GT(unchecked[0].order, unchecked[1].order);

    FeedCheck a;
    a.url = "http://a.test/";
    a.firstSeen = a.checkedAt = kNow;
    a.listed = a.everListed = true;
    a.listedUrl = a.url;
    a.nextCheck = kNow + kMinute;
    checks_->Save(a);
    unchecked = checks_->Unchecked(10);
    ASSERT_EQ(unchecked.size(), 1u);
    EXPECT_EQ(unchecked[0].url, "http://b.test/");

    EXPECT_TRUE(checks_->Due(kNow, 10).empty());
    EXPECT_FALSE(checks_->TakeClaim(a.url, ClaimFor::kBackground, kNow, 0, kNow + kMinute).claimed);
    EXPECT_EQ(checks_->Due(kNow + kMinute, 10), std::vector<std::string>{a.url});
    EXPECT_TRUE(
        checks_->TakeClaim(a.url, ClaimFor::kBackground, kNow + kMinute, 0, kNow + 2 * kMinute)
            .claimed);
    EXPECT_TRUE(checks_->Due(kNow + kMinute, 10).empty());  // claimed

    auto all = checks_->Checks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].url, a.url);
    EXPECT_GT(all[0].order, 0);  // the feed's latest report
}

TEST_P(CheckStoreTest, OfClaimsTakenAtOnceOneWins) {
    constexpr int kTakers = 8;
    std::vector<std::unique_ptr<CheckStore>> stores;
    for (int i = 0; i < kTakers; ++i)
        stores.push_back(place_->OpenChecks());
    std::atomic<int> claimed{0};
    std::vector<std::thread> takers;
    for (auto& store : stores) {
        takers.emplace_back([&, s = store.get()] {
            if (s->TakeClaim("http://race.test/", ClaimFor::kReport, kNow, kNow - kMinute,
                             kNow + kMinute)
                    .claimed)
                ++claimed;
        });
    }
    for (auto& taker : takers)
        taker.join();
    EXPECT_EQ(claimed, 1);
}

const Kind kSqlite{"Sqlite", [] { return std::make_unique<SqlitePlace>(); }};
const Kind kPostgres{"Postgres", [] { return std::make_unique<PgPlace>(); }};

INSTANTIATE_TEST_SUITE_P(Stores, CheckStoreTest, ::testing::Values(kSqlite, kPostgres),
                         [](const auto& param) { return std::string(param.param.name); });

// Only a shared store has others' checks to follow.
TEST(PgChecksFollow, ChangedGivesEveryCheckSavedSinceTheLastCall) {
    std::string conninfo = PgCluster::Shared().CreateDatabase();
    service::PgStore store(conninfo, "test");
    service::PgChecks mine(conninfo), theirs(conninfo);
    EXPECT_TRUE(mine.Changed().empty());
    FeedCheck check;
    check.url = "http://a.test/";
    check.firstSeen = check.checkedAt = 1;
    check.listed = true;
    theirs.Save(check);
    auto changed = mine.Changed();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].url, check.url);
    EXPECT_TRUE(changed[0].listed);
    // Read again at most while it could still be unseen, never lost.
    check.listed = false;
    theirs.Save(check);
    changed = mine.Changed();
    ASSERT_FALSE(changed.empty());
    EXPECT_FALSE(changed.back().listed);
}

}  // namespace

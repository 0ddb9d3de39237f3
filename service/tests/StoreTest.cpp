// What every store promises, run against each of them from one table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "service/PgStore.h"
#include "service/SqliteStore.h"
#include "service/tests/FeedStatePrint.h"
#include "service/tests/PgCluster.h"
#include "tests/support/TempFolder.h"

namespace {

using service::FeedState;
using service::PgStore;
using service::Report;
using service::SqliteStore;
using service::Store;

// Where a store keeps its data, and how to open it (again).
class Place {
public:
    virtual ~Place() = default;
    // Every call builds a new store on the same path or conninfo, which is what lets a test close
    // a store and open its data again. A ":memory:" database is the exception, since SQLite drops
    // it with its connection.
    virtual std::unique_ptr<Store> Open() = 0;
    // The overrides downcast without a check, so the store passed in must come from the same kind
    // of place.
    virtual std::int64_t Count(Store& store) = 0;
};

class SqlitePlace : public Place {
public:
    explicit SqlitePlace(bool file)
        : path_(file ? (dir_.File("directory.db")).string() : ":memory:") {}
    std::unique_ptr<Store> Open() override { return std::make_unique<SqliteStore>(path_); }
    std::int64_t Count(Store& store) override {
        return static_cast<SqliteStore&>(store).ReportCount();
    }

private:
    // Must stay above path_, whose initialiser calls dir_.File.
    TempFolder dir_;
    std::string path_;
};

class PgPlace : public Place {
public:
    PgPlace() : conninfo_(PgCluster::Shared().CreateDatabase()) {}
    std::unique_ptr<Store> Open() override { return std::make_unique<PgStore>(conninfo_, "test"); }
    std::int64_t Count(Store& store) override { return static_cast<PgStore&>(store).ReportCount(); }

private:
    std::string conninfo_;
};

struct StoreKind {
    const char* name;
    // gtest copies its parameters, so this is a factory instead of a move-only unique_ptr, and
    // SetUp calls it to give each test a fresh place.
    std::function<std::unique_ptr<Place>()> place;
};

// gtest finds this by argument-dependent lookup when it prints a parameter; without it the struct
// would show up as raw bytes.
void PrintTo(const StoreKind& kind, std::ostream* os) {
    *os << kind.name;
}

const StoreKind kSqliteMemory{"SqliteMemory", [] { return std::make_unique<SqlitePlace>(false); }};
const StoreKind kSqliteFile{"SqliteFile", [] { return std::make_unique<SqlitePlace>(true); }};
const StoreKind kPostgres{"Postgres", [] { return std::make_unique<PgPlace>(); }};

class StoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        place_ = GetParam().place();
        store_ = place_->Open();
    }

    // The newest state the returned states give each feed.
    static std::map<std::string, FeedState> Latest(const std::vector<FeedState>& states) {
        std::map<std::string, FeedState> latest;
        for (const FeedState& state : states) {
            // emplace leaves an existing entry alone, so for a repeated URL the state with the
            // higher order wins, whatever sequence the states come in. With orders 1 and 3 for one
            // feed, 3 is kept.
            auto [it, added] = latest.emplace(state.url, state);
            if (!added && state.order > it->second.order)
                it->second = state;
        }
        return latest;
    }

    // Must stay above store_: members are destroyed in reverse, so the store goes before the place
    // and the temporary folder that may hold its file.
    std::unique_ptr<Place> place_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, KeepsTheLatestNonEmptyTitleAndTheLatestReportOrder) {
    const Report group[] = {
        {"http://a.test/", "A", 100},
        {"http://b.test/", "B", 101},
        {"http://a.test/", "", 102},
        {"http://c.test/", "", 103},
    };
    auto latest = Latest(store_->CommitGroup(group));
    ASSERT_EQ(latest.size(), 3u);
    // The empty title of a's second report does not erase "A", although that report does move a's
    // order.
    EXPECT_EQ(latest["http://a.test/"].title, "A");
    EXPECT_EQ(latest["http://b.test/"].title, "B");
    EXPECT_EQ(latest["http://c.test/"].title, "");
    // Within a group, order is arrival: a's second report came after b.
    EXPECT_LT(latest["http://b.test/"].order, latest["http://a.test/"].order);
    EXPECT_LT(latest["http://a.test/"].order, latest["http://c.test/"].order);

    const Report later[] = {{"http://b.test/", "B2", 104}, {"http://c.test/", "C", 105}};
    auto changed = Latest(store_->CommitGroup(later));
    EXPECT_EQ(changed["http://b.test/"].title, "B2");
    EXPECT_GT(changed["http://b.test/"].order, latest["http://c.test/"].order);

    auto recent = store_->RecentFeeds(10);
    // Newest report first: c at 105, b at 104, then a. The six reports make three feeds, and Count
    // below counts the reports.
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0], changed["http://c.test/"]);
    EXPECT_EQ(recent[0].title, "C");
    EXPECT_EQ(recent[1], changed["http://b.test/"]);
    EXPECT_EQ(recent[2].url, "http://a.test/");
    EXPECT_EQ(recent[2].title, "A");
    EXPECT_EQ(store_->RecentFeeds(1).size(), 1u);
    EXPECT_EQ(place_->Count(*store_), 6);
}

TEST_P(StoreTest, StoresTextByteForByte) {
    // Quotes, backslashes and braces would break an SQL text or an array
    // literal built by hand; "NULL" is a word, not a missing value.
    const std::string titles[] = {
        "Caf\u00E9 \u4E2D with a quote ' and \"; DROP TABLE reports; --",
        "back\\slash {brace}, comma",
        "NULL",
        " leading and trailing ",
    };
    std::vector<Report> group;
    for (std::size_t i = 0; i < std::size(titles); ++i)
        group.push_back(
            {"http://f.test/?a=1&b='2'&i=" + std::to_string(i) + "&q=\"{x,y}\"\\", titles[i], 1});
    store_->CommitGroup(group);
    auto recent = store_->RecentFeeds(10);
    ASSERT_EQ(recent.size(), std::size(titles));
    for (std::size_t i = 0; i < std::size(titles); ++i) {
        // Feeds come back newest first, so titles[0] is at recent[3] and titles[3] at recent[0].
        // The reports share the time 1, so only their place in the group can give this order.
        const FeedState& feed = recent[std::size(titles) - 1 - i];
        EXPECT_EQ(feed.url, group[i].url);
        EXPECT_EQ(feed.title, titles[i]);
    }
    EXPECT_EQ(place_->Count(*store_), 4);
}

TEST_P(StoreTest, TakesTheLargestGroupWithRepeatedFeeds) {
    // As large as the committer makes a group, each feed reported four
    // times, its title only by the third report.
    std::vector<Report> group;
    for (int i = 0; i < 8192; ++i) {
        // For example, i = 4103 is feed 7 with 4103 / 2048 = 2, so it carries "title 7"; the
        // reports at 7, 2055 and 6151 have empty titles.
        int feed = i % 2048;
        group.push_back({"http://big.test/" + std::to_string(feed),
                         i / 2048 == 2 ? "title " + std::to_string(feed) : "", i});
    }
    auto latest = Latest(store_->CommitGroup(group));
    ASSERT_EQ(latest.size(), 2048u);
    EXPECT_EQ(latest["http://big.test/7"].title, "title 7");
    auto recent = store_->RecentFeeds(3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].url, "http://big.test/2047");
    EXPECT_EQ(recent[2].url, "http://big.test/2045");
    EXPECT_EQ(place_->Count(*store_), 8192);
    EXPECT_TRUE(store_->CommitGroup({}).empty());
}

// Stores whose data outlives the object.
class LastingStoreTest : public StoreTest {};

TEST_P(LastingStoreTest, WhatWasCommittedIsThereAfterReopening) {
    const Report group[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 2}};
    auto committed = Latest(store_->CommitGroup(group));
    // The first store is gone before the second opens, so what is read next can only come from the
    // place.
    store_.reset();
    auto again = place_->Open();
    auto recent = again->RecentFeeds(10);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0], committed["http://b.test/"]);
    EXPECT_EQ(recent[1], committed["http://a.test/"]);
    EXPECT_EQ(place_->Count(*again), 2);
}

// gtest accepts only letters, digits and underscores in these suffixes, and they must be unique
// within a suite, which binds the names in StoreKind too.
auto Name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(EveryStore, StoreTest,
                         ::testing::Values(kSqliteMemory, kSqliteFile, kPostgres), Name);
// SqliteMemory is left out because its data ends with the store.
INSTANTIATE_TEST_SUITE_P(EveryStore, LastingStoreTest, ::testing::Values(kSqliteFile, kPostgres),
                         Name);

}  // namespace

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>

#include "service/SqliteStore.h"
#include "service/tests/FeedStatePrint.h"
#include "tests/support/TempFolder.h"

namespace {

using service::FeedState;
using service::Report;
using service::SqliteStore;
using service::StoreError;

// Runs `sql` on a second connection to the store's file.
void Sql(const std::string& path, const std::string& sql, std::int64_t* result = nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int rc = sqlite3_step(stmt);
    if (result != nullptr) {
        ASSERT_EQ(rc, SQLITE_ROW) << sql;
        *result = sqlite3_column_int64(stmt, 0);
    } else {
        ASSERT_EQ(rc, SQLITE_DONE) << sql;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(SqliteStoreFile, ReportsInTheLogButNotInTheFeedsAreFoldedAtOpening) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    {
        SqliteStore store(path);
        const Report group[] = {{"http://a.test/", "A", 1}};
        store.CommitGroup(group);
    }
    // As a crash leaves them: committed reports the feeds table never saw.
    Sql(path,
        "INSERT INTO reports (url, title, reported_at) VALUES "
        "('http://b.test/', 'B', 2), ('http://a.test/', '', 3), ('http://b.test/', 'B2', 4)");
    SqliteStore store(path);
    auto recent = store.RecentFeeds(10);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].url, "http://b.test/");
    EXPECT_EQ(recent[0].title, "B2");
    EXPECT_EQ(recent[1].url, "http://a.test/");
    EXPECT_EQ(recent[1].title, "A");
    EXPECT_GT(recent[0].order, recent[1].order);
    EXPECT_EQ(store.ReportCount(), 4);
}

TEST(SqliteStoreFile, ACommitPastTheUnfoldedLimitFoldsAndTitlesSurviveTheFold) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    const Report first[] = {{"http://a.test/kept", "Kept", 1}};
    store.CommitGroup(first);
    std::vector<Report> many;
    for (std::size_t i = 0; i < SqliteStore::kFoldFeeds; ++i)
        many.push_back({"http://f.test/" + std::to_string(i), "T", 2});
    store.CommitGroup(many);
    std::int64_t feeds = 0;
    Sql(path, "SELECT count(*) FROM feeds WHERE url = 'http://a.test/kept'", &feeds);
    EXPECT_EQ(feeds, 1) << "with more than kFoldFeeds unfolded, the commit folds";

    const Report empty[] = {{"http://a.test/kept", "", 3}};
    auto states = store.CommitGroup(empty);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].title, "Kept");
}

TEST(SqliteStoreFile, UsesAWriteAheadLog) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(SqliteStoreFile, RefusesANewerSchemaAndAnUnusablePath) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    { SqliteStore store(path); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    try {
        SqliteStore newer(path);
        ADD_FAILURE() << "opened a store of a newer schema";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
    EXPECT_THROW(SqliteStore(dir.File("missing/directory.db").string()), StoreError);
}

std::string ErrorOf(const std::string& path,
                    SqliteStore::Check check = SqliteStore::Check::kQuick) {
    try {
        SqliteStore store(path, check);
    } catch (const StoreError& e) {
        return e.what();
    }
    return {};
}

TEST(SqliteStoreFile, IsOneStoresAloneAndNamesTheProcessThatHasIt) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    {
        SqliteStore first(path);
        EXPECT_EQ(ErrorOf(path), path + " is in use by another service (process " +
                                     std::to_string(getpid()) + ")");
        const Report group[] = {{"http://a.test/", "A", 1}};
        first.CommitGroup(group);
    }
    EXPECT_EQ(ErrorOf(path), "") << "the lock goes with the store";
    // A lock file left by a process gone long ago is no lock.
    dir.Write("directory.db.lock", "999999999\n");
    SqliteStore again(path);
    EXPECT_EQ(again.ReportCount(), 1);
}

TEST(SqliteStoreFile, IdleFoldsARoundInUrlOrderAndMarksOnlyWhatIsFolded) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    const std::size_t slice = SqliteStore::kFoldSlice;
    auto url = [](std::size_t i) {
        std::string digits = std::to_string(i);
        return "http://f.test/" + std::string(5 - digits.size(), '0') + digits;
    };
    std::vector<Report> group;
    for (std::size_t i = 0; i < SqliteStore::kFoldRound; ++i)
        group.push_back({url(i), "T", 1});
    // Reported last, first in URL order: its slice must not move the mark
    // past the older reports of the feeds still waiting.
    group.push_back({"http://a.test/late", "Late", 1});
    // Feed 0 again: folded with its latest title.
    group.push_back({url(0), "T0 again", 1});
    store.CommitGroup(group);
    std::int64_t feeds = -1, mark = -1;
    Sql(path, "SELECT count(*) FROM feeds", &feeds);
    EXPECT_EQ(feeds, 0) << "a commit leaves the fold to idle time";

    EXPECT_GT(store.Idle().count(), 0) << "more of the round is left";
    Sql(path, "SELECT count(*) FROM feeds", &feeds);
    Sql(path, "SELECT up_to FROM folded", &mark);
    EXPECT_EQ(feeds, static_cast<std::int64_t>(slice));
    // Folded: the late feed and feeds 0 to slice - 2, that is reports 1 to
    // slice - 1; report slice (feed slice - 1) is not.
    EXPECT_EQ(mark, static_cast<std::int64_t>(slice - 1));
    std::int64_t found = 0;
    Sql(path, "SELECT count(*) FROM feeds WHERE url = 'http://a.test/late'", &found);
    EXPECT_EQ(found, 1) << "the round goes in URL order";
    Sql(path, "SELECT count(*) FROM feeds WHERE url = '" + url(0) + "' AND title = 'T0 again'",
        &found);
    EXPECT_EQ(found, 1) << "a folded feed takes its latest report";

    for (int i = 0; i < 1000 && store.Idle().count() == 1; ++i) {
    }
    Sql(path, "SELECT count(*) FROM feeds", &feeds);
    Sql(path, "SELECT up_to FROM folded", &mark);
    EXPECT_EQ(feeds, static_cast<std::int64_t>(SqliteStore::kFoldRound + 1));
    EXPECT_EQ(mark, static_cast<std::int64_t>(group.size()));
    EXPECT_EQ(store.Idle().count(), 0) << "nothing left to fold";
}

TEST(SqliteStoreFile, ReportsBelowTheFoldMarkThatNoFeedTookInAreFoldedAtOpening) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    {
        SqliteStore store(path);
        const Report group[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 1}};
        store.CommitGroup(group);
    }
    // As two services on one file left it: one folded its own reports and
    // moved the mark past those of the other.
    Sql(path,
        "INSERT INTO reports (url, title, reported_at) VALUES "
        "('http://lost.test/', 'Lost', 2), ('http://a.test/', 'A2', 3), "
        "('http://b.test/', 'B2', 5), ('http://c.test/', 'C', 6), ('http://b.test/', 'B3', 7)");
    Sql(path, "INSERT INTO feeds (url, title, last_report) VALUES ('http://c.test/', 'C', 6)");
    Sql(path, "UPDATE feeds SET title = 'B3', last_report = 7 WHERE url = 'http://b.test/'");
    Sql(path, "UPDATE folded SET up_to = 7");

    SqliteStore store(path);
    auto recent = store.RecentFeeds(10);
    std::map<std::string, std::pair<std::string, std::int64_t>> byUrl;
    for (const FeedState& feed : recent)
        byUrl[feed.url] = {feed.title, feed.order};
    EXPECT_EQ(byUrl.size(), 4u);
    EXPECT_EQ(byUrl["http://lost.test/"], std::make_pair(std::string("Lost"), std::int64_t{3}));
    EXPECT_EQ(byUrl["http://a.test/"], std::make_pair(std::string("A2"), std::int64_t{4}));
    // Folded past the missed report already: left as it is.
    EXPECT_EQ(byUrl["http://b.test/"], std::make_pair(std::string("B3"), std::int64_t{7}));
    EXPECT_EQ(byUrl["http://c.test/"], std::make_pair(std::string("C"), std::int64_t{6}));
    std::int64_t folded = 0;
    Sql(path, "SELECT up_to FROM folded", &folded);
    EXPECT_EQ(folded, 7) << "healing never moves the mark back";
}

// A checkpointed store of a few hundred pages.
std::string FilledStore(const TempFolder& dir) {
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    std::vector<Report> group;
    for (int i = 0; i < 5000; ++i)
        group.push_back({"http://feed.test/" + std::to_string(i), "Title " + std::to_string(i), i});
    store.CommitGroup(group);
    return path;
}

TEST(SqliteStoreFile, ADamagedStoreIsNotOpenedAndTheErrorSaysHowToRecoverIt) {
    TempFolder dir;
    std::string path = FilledStore(dir);
    EXPECT_EQ(ErrorOf(path, SqliteStore::Check::kFull), "") << "a sound store passes either check";
    auto size = std::filesystem::file_size(path);
    ASSERT_GT(size, 100u * 4096) << "the page must lie in the middle of the data";
    std::string noise(4096, '\0');
    std::mt19937 random(18);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    for (SqliteStore::Check check : {SqliteStore::Check::kQuick, SqliteStore::Check::kFull}) {
        std::string error = ErrorOf(path, check);
        EXPECT_EQ(error.rfind(path + " is damaged (", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find("sqlite3 " + path + " .recover | sqlite3 NEW.db"), std::string::npos)
            << error;
    }
}

TEST(SqliteStoreFile, OnlyTheFullCheckComparesEveryIndexWithItsTable) {
    TempFolder dir;
    std::string path = FilledStore(dir);
    // Sound pages, but an index that no longer says what its table holds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA writable_schema = ON;"
                           "UPDATE sqlite_schema SET sql = "
                           "'CREATE INDEX feeds_by_last_report ON feeds (title)' "
                           "WHERE name = 'feeds_by_last_report'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(ErrorOf(path, SqliteStore::Check::kQuick), "");
    std::string error = ErrorOf(path, SqliteStore::Check::kFull);
    EXPECT_EQ(error.rfind(path + " is damaged (row ", 0), 0u) << error;
}

}  // namespace

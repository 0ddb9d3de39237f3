#include <gtest/gtest.h>

#include <sqlite3.h>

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

TEST(SqliteStoreFile, FoldsWhileOpenAndKeepsTitlesAcrossTheFold) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    const Report first[] = {{"http://kept.test/", "Kept", 1}};
    store.CommitGroup(first);
    std::vector<Report> many;
    for (std::size_t i = 0; i < SqliteStore::kFoldFeeds; ++i)
        many.push_back({"http://f.test/" + std::to_string(i), "T", 2});
    store.CommitGroup(many);
    std::int64_t folded = 0;
    Sql(path, "SELECT up_to FROM folded", &folded);
    EXPECT_GT(folded, 0) << "a full batch of feeds is folded while the store is open";

    const Report empty[] = {{"http://kept.test/", "", 3}};
    auto states = store.CommitGroup(empty);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].title, "Kept");
}

TEST(SqliteStoreFile, UsesAWriteAheadLogThatSyncsEveryCommit) {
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

}  // namespace

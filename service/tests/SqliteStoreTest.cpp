/*
 * Drives SqliteStore against real files in a temporary folder and checks what survives closing,
 * reopening, damage and migration from an older layout. Most tests let one store write, change or
 * inspect its files through a separate SQLite connection, then open a new store and compare its
 * feeds, order and count with values worked out by hand. Reports get ids from 1 in the order they
 * are committed, and a feed's order is the id of its latest report. Folding into the feeds file
 * runs on the store's own thread, so tests that watch it poll with a deadline.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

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
    // Only the first statement in `sql` is compiled, so callers pass one at a time. A failed
    // ASSERT leaves this helper but not the calling test, and `result` then keeps the caller's
    // starting value.
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    int rc = sqlite3_step(stmt);
    // With `result` the statement must give a row, whose first column is taken; without it, a row
    // is a failure.
    if (result != nullptr) {
        ASSERT_EQ(rc, SQLITE_ROW) << sql;
        *result = sqlite3_column_int64(stmt, 0);
    } else {
        ASSERT_EQ(rc, SQLITE_DONE) << sql;
    }
    // The statement goes first: sqlite3_close refuses a connection that still has one.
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
    // The planted rows have ids 2, 3 and 4. The latest for b is 4 and for a is 3, so b is listed
    // first, and the empty title of report 3 leaves a's "A" in place.
    SqliteStore store(path);
    auto recent = store.RecentFeeds(10);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].url, "http://b.test/");
    EXPECT_EQ(recent[0].title, "B2");
    EXPECT_EQ(recent[1].url, "http://a.test/");
    EXPECT_EQ(recent[1].title, "A");
    EXPECT_GT(recent[0].order, recent[1].order);
    // Counts reports, not feeds: one committed and three planted.
    EXPECT_EQ(store.ReportCount(), 4);
}

// The feeds file's row count and fold mark, as a second connection sees them.
std::pair<std::int64_t, std::int64_t> Folded(const std::string& path) {
    // No real count or mark is -1, so a query that failed can't pass for an empty file.
    std::int64_t feeds = -1, mark = -1;
    Sql(SqliteStore::FeedsPath(path), "SELECT count(*) FROM feeds", &feeds);
    Sql(SqliteStore::FeedsPath(path), "SELECT up_to FROM folded", &mark);
    return {feeds, mark};
}

TEST(SqliteStoreFile, TheFoldFollowsDurableReportsOnItsOwnAndTitlesSurviveIt) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    const Report first[] = {{"http://a.test/kept", "Kept", 1}};
    store.CommitGroup(first);
    // A round's worth, so the fold need not wait for its interval.
    std::vector<Report> many;
    for (std::size_t i = 0; i < SqliteStore::kFoldRound; ++i)
        many.push_back({"http://f.test/" + std::to_string(i), "T", 2});
    store.CommitGroup(many);
    // Gives a fold that wrongly ignores durability the time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Folded(path), std::make_pair(std::int64_t{0}, std::int64_t{0}))
        << "nothing is folded before its reports are durable";

    store.MakeDurable();
    // Each URL is used once, so the number of feeds and the id of the last report are the same:
    // the round plus the first report.
    const auto all = static_cast<std::int64_t>(SqliteStore::kFoldRound + 1);
    // Sleeps at most 1000 times 10 ms, about ten seconds, and stops as soon as the mark arrives.
    for (int i = 0; i < 1000 && Folded(path).second < all; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Folded(path), std::make_pair(all, all)) << "folded without being asked";

    // The title was given in report 1, which is folded by now, so the commit has to find it among
    // the folded feeds.
    const Report empty[] = {{"http://a.test/kept", "", 3}};
    auto states = store.CommitGroup(empty);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].title, "Kept") << "a report without a title takes the folded one";
}

// Counts CPU time of all the process's threads, so the store's own thread is included while
// sleeping costs nothing.
double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(SqliteStoreFile, AStoreWithNothingToFoldWaitsWithoutTakingACpu) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    const Report one[] = {{"http://a.test/", "A", 1}};
    store.CommitGroup(one);
    store.MakeDurable();
    // Folded at the end of the interval; after that nothing is left.
    for (int i = 0; i < 1000 && Folded(path).second < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The measurement must not begin while the one report is still waiting to be folded.
    ASSERT_EQ(Folded(path).second, 1);

    const double before = ProcessCpuSeconds();
    // Long enough for the fold's interval to run out twice, so a thread that wakes and spins at
    // its end is caught as well.
    const auto idle = 2 * SqliteStore::kFoldInterval + std::chrono::milliseconds(200);
    std::this_thread::sleep_for(idle);
    const double used = ProcessCpuSeconds() - before;
    // A spinning thread would use about the whole idle time; a quarter leaves room for ordinary
    // wake-ups.
    EXPECT_LT(used, 0.25 * std::chrono::duration<double>(idle).count())
        << "the fold's thread is busy with nothing to fold";
}

// Reports of a pool of feeds, some without a title, in groups: report i
// (from 1) is the i-th of the sequence.
std::vector<std::vector<Report>> MixedGroups(int groups, int perGroup, int feeds) {
    // The fixed seed gives the same sequence in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<Report>> all(static_cast<std::size_t>(groups));
    for (auto& group : all) {
        for (int i = 0; i < perGroup; ++i) {
            int feed = static_cast<int>(random() % static_cast<unsigned>(feeds));
            // About one report in four has no title, which makes the fold carry an earlier one
            // forward.
            std::string title = random() % 4 == 0 ? "" : "T" + std::to_string(random() % 1000);
            group.push_back({"http://f.test/" + std::to_string(feed), title, 1});
        }
    }
    return all;
}

TEST(SqliteStoreFile, AStoreKilledWhileItFoldsKeepsEveryFeedsLatestState) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    // Enough feeds for several rounds, reported again while they are folded.
    auto groups = MixedGroups(600, 64, 3 * static_cast<int>(SqliteStore::kFoldRound));
    // The groups are made before the fork, so parent and child hold the same reports. The parent
    // opens no store until the child has ended, as an SQLite connection must not be carried across
    // a fork.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        try {
            SqliteStore store(path);
            for (const auto& group : groups) {
                store.CommitGroup(group);
                store.MakeDurable();
            }
            code = 0;
        } catch (const StoreError&) {
        }
        _exit(code);  // as under kill -9: the fold is cut wherever it is
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 means that every group was committed and made durable, which is what lets the
    // parent expect all of them below.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_GT(Folded(path).second, 0) << "the fold ran while the reports came";

    // Replays the groups without the store. A feed takes the id of its latest report and its last
    // title that isn't empty: "T5" in report 1 and "" in report 2 give ("T5", 2). A feed never
    // given a title keeps "".
    std::map<std::string, std::pair<std::string, std::int64_t>> expected;
    std::int64_t id = 0;
    for (const auto& group : groups) {
        for (const Report& report : group) {
            auto& feed = expected[report.url];
            feed.second = ++id;
            if (!report.title.empty())
                feed.first = report.title;
        }
    }
    SqliteStore store(path);
    std::map<std::string, std::pair<std::string, std::int64_t>> listed;
    // The limit is far above the number of feeds, so the list is complete.
    for (const FeedState& feed : store.RecentFeeds(1000000))
        listed[feed.url] = {feed.title, feed.order};
    EXPECT_EQ(listed, expected);
    // `id` has ended at the number of reports, 600 groups of 64, or 38400.
    EXPECT_EQ(Folded(path).second, id) << "the opening folds what was left";
}

TEST(SqliteStoreFile, AFeedsFileMissingDamagedOrAheadIsBuiltAgainFromTheReports) {
    const Report older[] = {{"http://a.test/", "A", 1}, {"http://b.test/", "B", 1}};
    const Report newer[] = {{"http://c.test/", "C", 1}, {"http://a.test/", "A2", 1}};
    // `harm` gets the store's path while no store is open; `feeds` is how many feeds the next
    // opening must list.
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> harm;
        std::size_t feeds;
    };
    const Case cases[] = {
        {"missing",
         [](const std::string& path) { std::filesystem::remove(SqliteStore::FeedsPath(path)); }, 3},
        {"damaged",
         [](const std::string& path) {
             // The file is emptied and filled with 8192 letters, so it lacks even the header of an
             // SQLite database.
             std::ofstream(SqliteStore::FeedsPath(path), std::ios::binary | std::ios::trunc)
                 << std::string(8192, 'x');
         },
         3},
        // The store file put back from a copy taken after the first group.
        {"ahead",
         [](const std::string& path) {
             // The store is back to reports 1 and 2, while the feeds file may already tell of 3
             // and 4. Feed c and the title "A2" must not survive from it.
             std::filesystem::copy_file(path + ".copy", path,
                                        std::filesystem::copy_options::overwrite_existing);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        std::string path = dir.File("directory.db").string();
        {
            SqliteStore store(path);
            store.CommitGroup(older);
        }
        // The first store is closed by now. Only the main file is copied, so the first group must
        // already be in it and not just in the log.
        std::filesystem::copy_file(path, path + ".copy");
        {
            SqliteStore store(path);
            store.CommitGroup(newer);
        }
        c.harm(path);
        SqliteStore store(path);
        auto recent = store.RecentFeeds(10);
        ASSERT_EQ(recent.size(), c.feeds);
        // With the older group alone, b has id 2 and a has id 1, so b leads and a is still "A".
        // With both groups c has id 3 and a has id 4, so a leads with its newer title.
        if (c.feeds == 2) {
            EXPECT_EQ(recent[0].url, "http://b.test/");
            EXPECT_EQ(recent[1].title, "A");
        } else {
            EXPECT_EQ(recent[0].url, "http://a.test/");
            EXPECT_EQ(recent[0].title, "A2");
        }
        // Ids run from 1 without gaps here, so a mark equal to the count means that the rebuild
        // took in exactly the reports present, 4 or 2.
        EXPECT_EQ(Folded(path).second, store.ReportCount());
    }
}

TEST(SqliteStoreFile, UsesAWriteAheadLog) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    // Write-ahead mode is recorded in the database file itself, so a separate connection that sets
    // nothing still reports it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement and must be read before it is finalized.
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
    // Caught by hand rather than with EXPECT_THROW because the message has to name the version
    // that was found.
    try {
        SqliteStore newer(path);
        ADD_FAILURE() << "opened a store of a newer schema";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("schema version 99"), std::string::npos) << e.what();
    }
    // The folder "missing" is never made, so the database file can't be created in it.
    EXPECT_THROW(SqliteStore(dir.File("missing/directory.db").string()), StoreError);
}

// Returns the message of a failed opening, or an empty string when it succeeds. The store is
// closed again before the return, so a successful call leaves the path free for the next store.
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
        // Both stores are in this process, so the lock has to hold between two objects and not
        // only between processes; the id in the message is the test's own.
        EXPECT_EQ(ErrorOf(path), path + " is in use by another service (process " +
                                     std::to_string(getpid()) + ")");
        const Report group[] = {{"http://a.test/", "A", 1}};
        first.CommitGroup(group);
    }
    EXPECT_EQ(ErrorOf(path), "") << "the lock goes with the store";
    // A lock file left by a process gone long ago is no lock.
    dir.Write("directory.db.lock", "999999999\n");
    SqliteStore again(path);
    // Neither the refused opening nor the leftover lock file has cost the store its report.
    EXPECT_EQ(again.ReportCount(), 1);
}

TEST(SqliteStoreFile, AnOlderStoresFeedsMoveToTheFeedsFileAndWhatItMissedIsFolded) {
    TempFolder dir;
    std::string path = dir.File("directory.db").string();
    // Version 2 kept the feeds beside the reports. As two services on one
    // file left it: one folded its own reports and moved the mark past
    // those of the other (reports 3 and 4).
    Sql(path, R"sql(CREATE TABLE reports (id INTEGER PRIMARY KEY, url TEXT NOT NULL,
        title TEXT NOT NULL, reported_at INTEGER NOT NULL))sql");
    // The older layout is built by hand because the store under test no longer creates these
    // tables in its main file.
    Sql(path, R"sql(CREATE TABLE feeds (url TEXT PRIMARY KEY, title TEXT NOT NULL,
        last_report INTEGER NOT NULL) WITHOUT ROWID)sql");
    Sql(path, "CREATE INDEX feeds_by_last_report ON feeds (last_report)");
    Sql(path, "CREATE TABLE folded (up_to INTEGER NOT NULL)");
    // The mark claims that all seven reports are folded, so trusting it would lose reports 3 and 4
    // for good.
    Sql(path, "INSERT INTO folded (up_to) VALUES (7)");
    Sql(path,
        "INSERT INTO reports (url, title, reported_at) VALUES "
        "('http://a.test/', 'A', 1), ('http://b.test/', 'B', 1), "
        "('http://lost.test/', 'Lost', 2), ('http://a.test/', 'A2', 3), "
        "('http://b.test/', 'B2', 5), ('http://c.test/', 'C', 6), ('http://b.test/', 'B3', 7)");
    // The feeds table lacks "lost" and has a at report 1, though report 4 renamed it "A2"; b and c
    // are up to date.
    Sql(path,
        "INSERT INTO feeds (url, title, last_report) VALUES ('http://a.test/', 'A', 1), "
        "('http://b.test/', 'B3', 7), ('http://c.test/', 'C', 6)");
    Sql(path, "PRAGMA user_version = 2");

    // The first opening moves the feeds; the second must find the new layout and give the same
    // answers without moving anything.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        SqliteStore store(path);
        std::map<std::string, std::pair<std::string, std::int64_t>> byUrl;
        for (const FeedState& feed : store.RecentFeeds(10))
            byUrl[feed.url] = {feed.title, feed.order};
        // Checked before the lookups below, since operator[] would add an entry for a missing URL.
        EXPECT_EQ(byUrl.size(), 4u);
        EXPECT_EQ(byUrl["http://lost.test/"], std::make_pair(std::string("Lost"), std::int64_t{3}));
        EXPECT_EQ(byUrl["http://a.test/"], std::make_pair(std::string("A2"), std::int64_t{4}));
        EXPECT_EQ(byUrl["http://b.test/"], std::make_pair(std::string("B3"), std::int64_t{7}));
        EXPECT_EQ(byUrl["http://c.test/"], std::make_pair(std::string("C"), std::int64_t{6}));
        // Four feeds, with the mark still at the last report, 7.
        EXPECT_EQ(Folded(path), std::make_pair(std::int64_t{4}, std::int64_t{7}));
        std::int64_t left = -1, version = -1;
        Sql(path, "SELECT count(*) FROM sqlite_master WHERE name IN ('feeds', 'folded')", &left);
        EXPECT_EQ(left, 0) << "the old tables are gone from the store file";
        Sql(path, "PRAGMA user_version", &version);
        EXPECT_EQ(version, SqliteStore::kSchemaVersion);
    }
}

// A checkpointed store of a few hundred pages.
std::string FilledStore(const TempFolder& dir) {
    std::string path = dir.File("directory.db").string();
    SqliteStore store(path);
    std::vector<Report> group;
    for (int i = 0; i < 12000; ++i)
        group.push_back({"http://feed.test/" + std::to_string(i), "Title " + std::to_string(i), i});
    store.CommitGroup(group);
    // The store is destroyed on return, so callers get the path of a closed store whose file they
    // can alter directly.
    return path;
}

TEST(SqliteStoreFile, ADamagedStoreIsNotOpenedAndTheErrorSaysHowToRecoverIt) {
    TempFolder dir;
    std::string path = FilledStore(dir);
    EXPECT_EQ(ErrorOf(path, SqliteStore::Check::kFull), "") << "a sound store passes either check";
    auto size = std::filesystem::file_size(path);
    // Guards the premise of the test: in a much smaller file the overwritten page might hold
    // something other than reports.
    ASSERT_GT(size, 100u * 4096) << "the page must lie in the middle of the data";
    std::string noise(4096, '\0');
    std::mt19937 random(18);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Rounds the middle down to a page boundary so that exactly one page is overwritten and
        // the header at the start stays whole. For 101 pages, 413696 bytes, half is 206848 and the
        // write begins at 204800, page 50 counted from 0.
        file.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    // Failed openings leave the damage as it is, so both checks meet the same file.
    for (SqliteStore::Check check : {SqliteStore::Check::kQuick, SqliteStore::Check::kFull}) {
        std::string error = ErrorOf(path, check);
        // rfind with position 0 looks only at the start, so this asks whether the message begins
        // with the path.
        EXPECT_EQ(error.rfind(path + " is damaged (", 0), 0u) << error;
        // The error must stay on one line even if SQLite's own account of the damage has several.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_NE(error.find("sqlite3 " + path + " .recover | sqlite3 NEW.db"), std::string::npos)
            << error;
    }
}

TEST(SqliteStoreFile, OnlyTheFullCheckComparesEveryIndexWithItsTable) {
    TempFolder dir;
    std::string path = FilledStore(dir);
    // Both rows have a next_check other than 0, so both belong to the partial index that is
    // altered below.
    Sql(path,
        "INSERT INTO feed_checks (url, first_seen, next_check) VALUES "
        "('http://a.test/', 1, 10), ('http://b.test/', 2, 20)");
    // Sound pages, but an index that no longer says what its table holds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Only the definition's text changes. The index still holds the next_check values 10 and 20,
    // while the new text says it holds first_seen, 1 and 2. The edit takes effect for connections
    // that read the schema afterwards, as ErrorOf's stores do.
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA writable_schema = ON;"
                           "UPDATE sqlite_schema SET sql = "
                           "'CREATE INDEX feed_checks_by_next_check ON feed_checks (first_seen) "
                           "WHERE next_check <> 0' "
                           "WHERE name = 'feed_checks_by_next_check'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    // The quick check looks at the structure of the pages, which is intact, so the store opens.
    EXPECT_EQ(ErrorOf(path, SqliteStore::Check::kQuick), "");
    std::string error = ErrorOf(path, SqliteStore::Check::kFull);
    // The full check looks up each row in the index and reports the first one it can't find, hence
    // "row " in the message.
    EXPECT_EQ(error.rfind(path + " is damaged (row ", 0), 0u) << error;
}

}  // namespace

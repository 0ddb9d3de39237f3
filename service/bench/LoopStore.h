#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bench {

// The service's durable work on its two SQLite files with nothing around
// it: the store's schema, pragmas and statements, one synced WAL commit per
// call, and every 1024 distinct feeds an upsert of them into the feeds
// table of DB-feeds in a transaction of its own. Dies on any error.
class LoopStore {
public:
    struct Report {
        std::string url;
        std::string title;
        std::int64_t time = 0;
    };

    explicit LoopStore(const std::string& path);
    ~LoopStore();
    LoopStore(const LoopStore&) = delete;
    LoopStore& operator=(const LoopStore&) = delete;

    // Durable when it returns.
    void Commit(std::span<const Report> reports);

    // A feed as the fold takes it in.
    struct Row {
        std::string url;
        std::string title;
        std::int64_t id = 0;
    };
    // The feeds committed since the last call, once enough of them wait to
    // be folded in; otherwise none.
    std::vector<Row> TakeDue();
    // Folds `rows` into the feeds table. It touches only the feeds file, so
    // it may run on a thread of its own beside Commit.
    void Fold(std::span<const Row> rows);

private:
    static constexpr std::size_t kFoldFeeds = 1024;

    sqlite3* db_ = nullptr;
    sqlite3* feedsDb_ = nullptr;
    sqlite3_stmt* begin_ = nullptr;
    sqlite3_stmt* commit_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* feedsBegin_ = nullptr;
    sqlite3_stmt* feedsCommit_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* setFolded_ = nullptr;
    std::vector<Row> unfolded_;
};

}  // namespace bench

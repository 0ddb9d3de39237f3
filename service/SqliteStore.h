#pragma once

#include <memory>
#include <string>

#include "service/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// The embedded store: one SQLite file in WAL mode with synchronous=FULL, so
// a commit has reached the disk when it returns. ":memory:" gives a store
// that lasts as long as the object.
class SqliteStore final : public Store {
public:
    // Opens or creates the database and its schema; throws StoreError.
    explicit SqliteStore(const std::string& path);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::vector<FeedState> CommitGroup(std::span<const Report> group) override;
    std::vector<FeedState> RecentFeeds(std::size_t limit) override;

    // How many reports the store holds (for tests and operators).
    std::int64_t ReportCount();

    static constexpr int kSchemaVersion = 1;

private:
    class Statement;

    void Execute(const char* sql);
    [[noreturn]] void Fail(const std::string& what);

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> begin_, commit_, rollback_, insertReport_, upsertFeed_, recent_,
        count_;
};

}  // namespace service

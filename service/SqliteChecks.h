#pragma once

#include <string>

#include "service/CheckStore.h"

struct sqlite3;

namespace service {

// The checks in the SQLite file of a SqliteStore, through a connection of
// their own so that a check never waits behind a report's group (and the
// other way round only for the few writes a check makes). Open it after the
// SqliteStore, which sets up the schema.
class SqliteChecks final : public CheckStore {
public:
    explicit SqliteChecks(const std::string& path);
    ~SqliteChecks() override;
    SqliteChecks(const SqliteChecks&) = delete;
    SqliteChecks& operator=(const SqliteChecks&) = delete;

    std::vector<FeedCheck> Checks() override;
    std::vector<FeedState> Unchecked(std::size_t limit) override;
    Claim TakeClaim(const std::string& url, ClaimFor why, std::int64_t now, std::int64_t freshAfter,
                    std::int64_t until) override;
    void Save(const FeedCheck& check) override;
    std::vector<std::string> Due(std::int64_t now, std::size_t limit) override;

private:
    sqlite3* db_ = nullptr;
};

}  // namespace service

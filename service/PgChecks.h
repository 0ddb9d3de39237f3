#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "service/CheckStore.h"

namespace service {

class PgConnection;

// The checks in a PostgreSQL database several instances share. A claim is a
// lease taken on the URL's row with FOR UPDATE SKIP LOCKED, so of instances
// that try at once one gets it and the others do not wait; Changed() reads
// every row written by a transaction that was unfinished at the previous
// call, as PgFollower does for feeds. Reconnects after a lost connection.
class PgChecks final : public CheckStore {
public:
    // Connects; the schema must exist (PgStore makes it). Throws StoreError.
    explicit PgChecks(std::string conninfo);
    ~PgChecks() override;
    PgChecks(const PgChecks&) = delete;
    PgChecks& operator=(const PgChecks&) = delete;

    std::vector<FeedCheck> Checks() override;
    std::vector<FeedState> Unchecked(std::size_t limit) override;
    Claim TakeClaim(const std::string& url, ClaimFor why, std::int64_t now, std::int64_t freshAfter,
                    std::int64_t until) override;
    void Save(const FeedCheck& check) override;
    std::vector<std::string> Due(std::int64_t now, std::size_t limit) override;
    std::vector<FeedCheck> Changed() override;

private:
    PgConnection& Connection();
    template <class Call>
    auto Retrying(Call call);

    std::string conninfo_;
    std::unique_ptr<PgConnection> connection_;
    std::uint64_t since_ = 0;
};

}  // namespace service

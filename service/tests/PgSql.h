#pragma once

#include <string>
#include <vector>

struct pg_conn;

// A client of its own beside the store, as another program on the same
// database would be; statements on one connection, so a test can hold a
// transaction open across calls.
class PgSql {
public:
    explicit PgSql(const std::string& conninfo);
    ~PgSql();
    PgSql(const PgSql&) = delete;
    PgSql& operator=(const PgSql&) = delete;

    // The first column of every row; fails the test on an error.
    std::vector<std::string> Column(const std::string& sql);

private:
    pg_conn* conn_;
};

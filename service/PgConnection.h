#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/Store.h"

struct pg_conn;
struct pg_result;

namespace service {

// A failed call on the database. `connectionLost` tells a caller that the
// connection is gone and a new one is needed; `sqlState` is the server's
// five-character code when it sent one.
class PgError : public StoreError {
public:
    PgError(const std::string& what, std::string state, bool lost)
        : StoreError(what), sqlState(std::move(state)), connectionLost(lost) {}

    std::string sqlState;
    bool connectionLost;
};

// The rows of one statement, as text.
class PgResult {
public:
    explicit PgResult(pg_result* result) : result_(result) {}
    PgResult(PgResult&&) noexcept;
    PgResult& operator=(PgResult&&) noexcept;
    ~PgResult();

    int Rows() const;
    std::string Text(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    // The command tag ("COMMIT", "INSERT 0 3", ...).
    std::string Command() const;

private:
    pg_result* result_;
};

// One libpq connection, used by one thread at a time. Every statement that
// carries values is prepared once and executed with bound text parameters;
// statements without values go through the extended protocol too, so a
// string is never taken as several statements.
class PgConnection {
public:
    // Connects; the password comes from PGPASSWORD or the password file,
    // never from `conninfo`. Throws PgError with a one-line message.
    explicit PgConnection(const std::string& conninfo);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    void Prepare(const char* name, const char* sql);
    PgResult Execute(const char* name, const std::vector<std::string>& params = {});
    // A statement without values (schema, LISTEN).
    PgResult Run(const char* sql);

    // Sends the prepared statements in one round trip and returns their
    // results in order. Throws at the first statement that failed; the
    // connection should be dropped then.
    struct Call {
        const char* name;
        std::vector<std::string> params;
    };
    std::vector<PgResult> Pipeline(const std::vector<Call>& calls);

    // Sends prepared statements in one round trip without waiting for them;
    // their outcome is read, and dropped, before the next statement.
    void Post(const std::vector<Call>& calls);

    // False once the server has closed the connection, found without
    // blocking: a server restart is noticed before the next statement.
    bool StillOpen();

    int Socket() const;
    // Reads what has arrived and returns the payloads of notifications;
    // throws PgError when the connection has gone.
    std::vector<std::string> TakeNotifications();

private:
    [[noreturn]] void Fail(const std::string& what, pg_result* result = nullptr);
    void Send(const std::vector<Call>& calls);
    void DropPosted();

    pg_conn* conn_ = nullptr;
    // Statements posted and not yet read.
    std::size_t posted_ = 0;
};

// A PostgreSQL array of integers as the text of one bound value.
template <class Integer>
std::string PgIntArray(const std::vector<Integer>& items) {
    std::string out = "{";
    for (Integer item : items) {
        if (out.size() > 1)
            out += ',';
        out += std::to_string(item);
    }
    out += '}';
    return out;
}

// True when a --db value names a PostgreSQL database rather than a file: a
// postgresql:// or postgres:// URI, or a keyword=value connection string.
bool IsPgConnectionString(const std::string& db);

// Why a connection string cannot be used as given (it does not parse, or it
// holds a password, which would show in the process list); empty when it can.
// The text never repeats the string.
std::string PgConnectionStringProblem(const std::string& conninfo);

// The libpq text as one line: a server message spans several.
std::string OneLine(std::string text);

}  // namespace service

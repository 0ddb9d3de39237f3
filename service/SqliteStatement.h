#pragma once

#include <cstdint>
#include <string>

#include "service/Store.h"

struct sqlite3;
struct sqlite3_stmt;

namespace service {

// A write the disk had no room for; the store may make room and try again.
class StoreFull : public StoreError {
public:
    using StoreError::StoreError;
};

// Throws StoreFull or StoreError for SQLite's result `code`.
[[noreturn]] void RaiseSqlite(int code, const std::string& message);

// Throws for the last failure on `db`, named by `what`, after rolling back
// the transaction it was in.
[[noreturn]] void FailSqlite(sqlite3* db, const std::string& what);

// Runs `sql` (several statements allowed); throws as FailSqlite.
void ExecuteSql(sqlite3* db, const char* sql);

// A prepared statement. The store keeps its own for its life and Run resets
// them after every use; the checks prepare theirs for one call.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // The text is not copied: it must outlast the next Reset.
    SqliteStatement& Bind(int index, const std::string& text);
    SqliteStatement& Bind(int index, std::int64_t value);

    // Steps once; SQLITE_ROW or SQLITE_DONE, anything else is returned as is.
    int Step();
    // Steps once: true for a row, false once done; throws as FailSqlite,
    // naming `what`, for anything else.
    bool Next(const char* what);
    // Steps to the end and resets; throws as FailSqlite, naming `what`.
    void Run(const char* what);

    std::string Text(int column);
    std::int64_t Int(int column);
    bool IsNull(int column);

    void Reset();

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace service

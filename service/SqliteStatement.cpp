/*
 * Wraps a prepared statement and turns SQLite's result codes into exceptions. Next and Run both
 * step through Step and pass a failure to FailSqlite, which rolls back and lets RaiseSqlite choose
 * the exception type. Columns are read between a step that gave a row and the next step or reset.
 */
#include "service/SqliteStatement.h"

#include <sqlite3.h>

namespace service {

void RaiseSqlite(int code, const std::string& message) {
    // The low byte of an extended code is its primary code: 778 gives 10, an I/O error, and so a
    // plain StoreError.
    if ((code & 0xFF) == SQLITE_FULL)
        throw StoreFull(message);
    throw StoreError(message);
}

void FailSqlite(sqlite3* db, const std::string& what) {
    // Read before the rollback, which would replace them.
    std::string message = what + ": " + sqlite3_errmsg(db);
    int code = sqlite3_extended_errcode(db);
    // Autocommit is off only inside a transaction. SQLite ends some failed transactions itself,
    // and a ROLLBACK would then have nothing to undo.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    RaiseSqlite(code, message);
}

void ExecuteSql(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before the free and the rollback, either of which would lose it.
        std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        int code = sqlite3_extended_errcode(db);
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        RaiseSqlite(code, message);
    }
}

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
        throw StoreError(std::string("cannot prepare a statement: ") + sqlite3_errmsg(db));
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(stmt_);
}

SqliteStatement& SqliteStatement::Bind(int index, const std::string& text) {
    // Parameter indexes start at 1.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    return *this;
}

SqliteStatement& SqliteStatement::Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

int SqliteStatement::Step() {
    return sqlite3_step(stmt_);
}

bool SqliteStatement::Next(const char* what) {
    int rc = Step();
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        FailSqlite(db_, what);
    return false;
}

void SqliteStatement::Run(const char* what) {
    int rc = Step();
    while (rc == SQLITE_ROW)
        rc = Step();
    // Resetting first leaves the statement no longer running when FailSqlite rolls back; the
    // connection still holds the step's error for the message.
    Reset();
    if (rc != SQLITE_DONE)
        FailSqlite(db_, what);
}

std::string SqliteStatement::Text(int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column reads as an empty string; IsNull tells the two apart.
    return text ? std::string(text, sqlite3_column_bytes(stmt_, column)) : std::string();
}

std::int64_t SqliteStatement::Int(int column) {
    return sqlite3_column_int64(stmt_, column);
}

bool SqliteStatement::IsNull(int column) {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

void SqliteStatement::Reset() {
    // The result is ignored because it only repeats the last step's error. Clearing the bindings
    // drops the pointers to the callers' text and makes each parameter NULL until it is bound
    // again.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

}  // namespace service

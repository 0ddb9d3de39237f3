/*
 * Wraps libpq so that connections and results are freed by their owners and failures become
 * PgError, thrown through Fail once a connection is up. Statements are prepared by name, then run
 * singly with Execute or in one round trip with Pipeline or Post. Post leaves its results unread
 * and counts its statements in posted_; Execute, Run, Pipeline and Post each begin with
 * DropPosted, because libpq hands out results in the order of sending and refuses synchronous
 * calls in pipeline mode. The functions at the end examine connection strings and flatten server
 * messages.
 */
#include "service/PgConnection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cstdlib>

namespace service {

// The source is left with null, which PQclear ignores, so the result is freed once.
PgResult::PgResult(PgResult&& other) noexcept : result_(other.result_) {
    other.result_ = nullptr;
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    // Moving a result onto itself would otherwise free the rows it is meant to keep.
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

PgResult::~PgResult() {
    PQclear(result_);
}

int PgResult::Rows() const {
    return PQntuples(result_);
}

// A database null comes back as an empty string; a caller that must tell them apart has to do so
// in its SQL.
std::string PgResult::Text(int row, int column) const {
    return std::string(PQgetvalue(result_, row, column),
                       static_cast<std::size_t>(PQgetlength(result_, row, column)));
}

// Text that does not start with a number gives 0, as does a null, so queries cast or coalesce
// where that matters.
std::int64_t PgResult::Int(int row, int column) const {
    return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

std::string PgResult::Command() const {
    return PQcmdStatus(result_);
}

namespace {

// The pointers lead into `params`, which must stay alive and unchanged until libpq has taken the
// values.
std::vector<const char*> Values(const std::vector<std::string>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const std::string& param : params)
        values.push_back(param.c_str());
    return values;
}

// A query that found no rows still counts as a success. A null result has the status of a fatal
// error, so it needs no test of its own.
bool Succeeded(PGresult* result) {
    ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

}  // namespace

PgConnection::PgConnection(const std::string& conninfo) {
    // The caller's string may override the defaults before it, not the
    // encoding after it: the store's text is UTF-8. Over TCP, a server that
    // vanishes without closing is given up after about twenty seconds, idle
    // (keepalives) or waiting for an answer (user timeout), rather than the
    // system's many minutes, so reports get their 503 while clients wait.
    const std::pair<const char*, const char*> settings[] = {
        {"application_name", "quillon-directory"},
        {"connect_timeout", "5"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "2"},
        {"tcp_user_timeout", "20000"},
        {"dbname", conninfo.c_str()},
        {"client_encoding", "UTF8"},
    };
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : settings) {
        keywords.push_back(keyword);
        values.push_back(value);
    }
    // libpq finds the end of both arrays by a null keyword.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand a connection string or URI given as dbname at its place in
    // the list, which gives the order of precedence described above.
    conn_ = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (conn_ == nullptr)
        throw PgError("cannot connect to the database: out of memory", "", true);
    if (PQstatus(conn_) != CONNECTION_OK) {
        // Copied before PQfinish frees the text. The destructor does not run when a constructor
        // throws, so the connection is closed here.
        std::string message = OneLine(PQerrorMessage(conn_));
        PQfinish(conn_);
        throw PgError("cannot connect to the database: " + message, "", true);
    }
    // Notices ("already exists, skipping") are not for the service's log.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
}

PgConnection::~PgConnection() {
    PQfinish(conn_);
}

// Takes over `result`: the message and the state are copied out first, because both point into
// memory that PQclear frees.
void PgConnection::Fail(const std::string& what, PGresult* result) {
    std::string message = OneLine(result ? PQresultErrorMessage(result) : PQerrorMessage(conn_));
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string sqlState = state ? state : "";
    PQclear(result);
    bool lost = PQstatus(conn_) == CONNECTION_BAD;
    if (message.empty())
        message = lost ? "the connection was lost" : "no reason given";
    throw PgError(what + ": " + message, sqlState, lost);
}

// No parameter types are given, so the server infers them from the SQL, as from $1::xid8. It does
// not call DropPosted, so nothing may be posted when it is called.
void PgConnection::Prepare(const char* name, const char* sql) {
    PGresult* result = PQprepare(conn_, name, sql, 0, nullptr);
    if (!Succeeded(result))
        Fail(std::string("cannot prepare ") + name, result);
    PQclear(result);
}

void PgConnection::Post(const std::vector<Call>& calls) {
    DropPosted();
    Send(calls);
    posted_ = calls.size();
}

void PgConnection::DropPosted() {
    if (posted_ == 0)
        return;
    // Each statement's results end with a null, the pipeline with its sync.
    // A lost connection gives nulls only.
    std::size_t nulls = 0;
    // Two posted statements give result, null, result, null, sync, and the sync ends the loop. On
    // a lost connection the third null ends it instead.
    while (nulls <= posted_) {
        PGresult* result = PQgetResult(conn_);
        if (result == nullptr) {
            ++nulls;
            continue;
        }
        bool end = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (end)
            break;
    }
    posted_ = 0;
    // Needed before the synchronous calls that follow, which libpq refuses in pipeline mode.
    PQexitPipelineMode(conn_);
    // A posted transaction that failed stays open until it is rolled back.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR)
        PQclear(PQexecParams(conn_, "ROLLBACK", 0, nullptr, nullptr, nullptr, nullptr, 0));
}

PgResult PgConnection::Execute(const char* name, const std::vector<std::string>& params) {
    DropPosted();
    auto values = Values(params);
    PGresult* result = PQexecPrepared(conn_, name, static_cast<int>(values.size()), values.data(),
                                      nullptr, nullptr, 0);
    if (!Succeeded(result))
        Fail(name, result);
    return PgResult(result);
}

PgResult PgConnection::Run(const char* sql) {
    DropPosted();
    PGresult* result = PQexecParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0);
    if (!Succeeded(result))
        Fail("the database refused a statement", result);
    return PgResult(result);
}

void PgConnection::Send(const std::vector<Call>& calls) {
    if (PQenterPipelineMode(conn_) != 1)
        Fail("cannot send a pipeline");
    for (const Call& call : calls) {
        auto values = Values(call.params);
        // libpq copies the values into its own buffer, so they may go at the end of each round.
        if (PQsendQueryPrepared(conn_, call.name, static_cast<int>(values.size()), values.data(),
                                nullptr, nullptr, 0) != 1)
            Fail(std::string("cannot send ") + call.name);
    }
    // Marks the end of the batch and sends it. After a failed statement the server skips the
    // others up to this point.
    if (PQpipelineSync(conn_) != 1)
        Fail("cannot send a pipeline");
}

std::vector<PgResult> PgConnection::Pipeline(const std::vector<Call>& calls) {
    DropPosted();
    Send(calls);
    std::vector<PgResult> results;
    results.reserve(calls.size());
    for (const Call& call : calls) {
        PGresult* result = PQgetResult(conn_);
        // The first failure carries the server's reason, as later statements are only reported as
        // skipped. Results already collected are freed as the exception leaves.
        if (result == nullptr || !Succeeded(result))
            Fail(call.name, result);
        results.emplace_back(result);
        // Each statement's results end with a null.
        if (PGresult* extra = PQgetResult(conn_)) {
            PQclear(extra);
            Fail(std::string("unexpected results from ") + call.name);
        }
    }
    // The sync has no null after it, and must be read before pipeline mode can be left.
    PGresult* sync = PQgetResult(conn_);
    if (PQresultStatus(sync) != PGRES_PIPELINE_SYNC)
        Fail("the pipeline did not end", sync);
    PQclear(sync);
    if (PQexitPipelineMode(conn_) != 1)
        Fail("cannot leave the pipeline");
    return results;
}

bool PgConnection::StillOpen() {
    if (PQstatus(conn_) != CONNECTION_OK)
        return false;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    // A zero timeout makes poll return at once. A closed socket counts as readable, and the read
    // then fails; notifications that arrive this way stay queued in libpq.
    if (poll(&fd, 1, 0) > 0 && PQconsumeInput(conn_) != 1)
        return false;
    return PQstatus(conn_) == CONNECTION_OK;
}

int PgConnection::Socket() const {
    return PQsocket(conn_);
}

std::vector<std::string> PgConnection::TakeNotifications() {
    // PQnotifies only hands out what has already been read, so the socket is read first.
    if (PQconsumeInput(conn_) != 1)
        Fail("lost the database");
    std::vector<std::string> payloads;
    while (PGnotify* notify = PQnotifies(conn_)) {
        payloads.emplace_back(notify->extra);
        PQfreemem(notify);
    }
    return payloads;
}

bool IsPgConnectionString(const std::string& db) {
    // The string host=db dbname=feeds is recognised by its equals sign.
    return db.starts_with("postgresql://") || db.starts_with("postgres://") ||
           db.find('=') != std::string::npos;
}

std::string PgConnectionStringProblem(const std::string& conninfo) {
    // libpq's own reason may quote the part it could not read, which can be
    // the password: say only that it failed.
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    if (options == nullptr)
        return "bad value for --db: not a PostgreSQL connection string";
    bool password = false;
    // The array lists the options libpq knows, with a null value where the string gave none and a
    // null keyword at its end. Defaults are not filled in, so PGPASSWORD does not count as a
    // password here.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val && *option->val)
            password = true;
    }
    PQconninfoFree(options);
    if (password)
        return "--db must not hold a password, which others can read in the process list; "
               "give it in PGPASSWORD or ~/.pgpass";
    return {};
}

std::string OneLine(std::string text) {
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view part(text.data() + start, end - start);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t' || part.back() == '\r'))
            part.remove_suffix(1);
        if (!part.empty()) {
            if (!line.empty())
                line += "; ";
            line += part;
        }
        start = end + 1;
    }
    return line;
}

}  // namespace service

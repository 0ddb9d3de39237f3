#include "service/tests/PgSql.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

PgSql::PgSql(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK)
        ADD_FAILURE() << PQerrorMessage(conn_);
}

PgSql::~PgSql() {
    PQfinish(conn_);
}

std::vector<std::string> PgSql::Column(const std::string& sql) {
    PGresult* result = PQexec(conn_, sql.c_str());
    std::vector<std::string> values;
    ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
    for (int row = 0; status == PGRES_TUPLES_OK && row < PQntuples(result); ++row)
        values.emplace_back(PQgetvalue(result, row, 0));
    PQclear(result);
    return values;
}

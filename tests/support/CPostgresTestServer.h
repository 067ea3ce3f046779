#pragma once
// The throwaway PostgreSQL server that tests/postgres/run-postgres-tests.sh
// starts for the database suites: whether this run uses it, the data source
// section that points RIZIDO at it, reading and resetting its tables with
// psql (the server, login and client encoding come from the PG* variables
// the script exports).
// Threads: the test thread only.

#include <string>
#include <vector>

namespace dadutest {

class CPostgresTestServer {
public:
    using Rows = std::vector<std::vector<std::string>>;

    /// True when the suites run against the server (DADU_TEST_DB=postgresql).
    static bool Active();
    /// The "[RIZIDO]" odbc.ini section of the server (DADU_TEST_PG_DSN names its file).
    static std::string DsnSection();
    /// Runs SQL with psql; rows of the last result, or an error text.
    static bool Query(const std::string& sql, Rows& rows, std::string& error);
    /// Drops and recreates the tables with their default contents.
    static bool Reset(std::string& error);
};

}  // namespace dadutest

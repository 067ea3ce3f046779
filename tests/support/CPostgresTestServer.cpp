/*
 * Talks to the test PostgreSQL server through psql and the setup script, run as child processes.
 * Query writes the SQL to a temporary file, runs psql on it with unaligned output split by two
 * separator bytes, and parses that output into rows of fields. Reset runs the setup script's reset
 * mode. Active and DsnSection only read environment variables.
 */
#include "CPostgresTestServer.h"

#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dadutest {

namespace {

const char kFieldSeparator = '\x1f';
const char kRecordSeparator = '\x1e';

/// Runs a shell command; its standard output, and false on a non-zero exit.
bool Run(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return false;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    // pclose returns the child's wait status, so any non-zero exit or death by a signal counts as
    // failure.
    return pclose(pipe) == 0;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Each separator ends a part, and the text after the last one is the final part: with
    // separator '|', "a|b" gives two parts, "a" gives one, and "a|" ends with an empty part.
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

bool CPostgresTestServer::Active()
{
    const char* backend = std::getenv("DADU_TEST_DB");
    return backend != nullptr && std::strcmp(backend, "postgresql") == 0;
}

std::string CPostgresTestServer::DsnSection()
{
    const char* path = std::getenv("DADU_TEST_PG_DSN");
    return path ? ReadFile(path) : std::string();
}

bool CPostgresTestServer::Query(const std::string& sql, Rows& rows, std::string& error)
{
    rows.clear();
    CTempDir dir("dadu-psql");
    const std::string script = dir.Join("query.sql");
    const std::string errors = dir.Join("errors.txt");
    WriteFile(script, sql);
    // Separators that no test text contains, so texts with line ends stay whole.
    const std::string command = std::string("psql -X -q -t -A -v ON_ERROR_STOP=1 -F '") + kFieldSeparator +
                                "' -R '" + kRecordSeparator + "' -f '" + script + "' 2>'" + errors + "'";
    std::string output;
    // ON_ERROR_STOP makes psql exit non-zero at the first failing statement, so Run reports the
    // failure and the error file holds psql's message.
    if (!Run(command, output)) {
        error = ReadFile(errors);
        return false;
    }
    // psql ends its output with a line end; dropping it keeps that line end out of the last field.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    // Without this check, Split would turn empty output into one row holding one empty field.
    if (output.empty())
        return true;
    for (const std::string& record : Split(output, kRecordSeparator))
        rows.push_back(Split(record, kFieldSeparator));
    return true;
}

bool CPostgresTestServer::Reset(std::string& error)
{
    const std::string command =
        std::string("'") + DADU_SOURCE_DIR + "/scripts/setup-postgresql.sh' --reset 2>&1";
    std::string output;
    // Standard error is merged into the output, so on failure the error holds everything the
    // script printed.
    if (!Run(command, output)) {
        error = output;
        return false;
    }
    return true;
}

}  // namespace dadutest

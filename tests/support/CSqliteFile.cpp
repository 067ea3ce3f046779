/*
 * Wraps one SQLite connection for the tests. The constructor opens the file in the chosen mode
 * and, on failure, keeps the reason in m_error and leaves m_db null, so later Run calls return
 * false and Changes returns 0. Run executes a script one statement at a time and collects the
 * returned rows as text. RunSql and SqlColumn open a short-lived read-write file for a single
 * query.
 */
#include "CSqliteFile.h"

#include <sqlite3.h>

namespace dadutest {

CSqliteFile::CSqliteFile(const std::string& path, Mode mode)
{
    // ReadWrite lacks SQLITE_OPEN_CREATE, so a missing file fails to open instead of appearing
    // empty; only Create makes a new file.
    const int flags = mode == Mode::ReadOnly    ? SQLITE_OPEN_READONLY
                      : mode == Mode::ReadWrite ? SQLITE_OPEN_READWRITE
                                                : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 usually hands back a handle even on failure, so the message is read from
        // it before closing; a null handle means SQLite could not allocate one.
        m_error = "cannot open " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // Waits up to 10000 ms on a lock held by the process under test instead of failing at once
    // with SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 10000);
}

CSqliteFile::~CSqliteFile()
{
    sqlite3_close(m_db);
}

bool CSqliteFile::Run(const std::string& sql, SqlRows* rows)
{
    if (m_db == nullptr)
        return false;
    const char* tail = sql.c_str();
    while (*tail) {
        sqlite3_stmt* statement = nullptr;
        // prepare_v2 moves tail past the statement it compiled, so "CREATE ...; INSERT ...;" runs
        // as two statements in order.
        if (sqlite3_prepare_v2(m_db, tail, -1, &statement, &tail) != SQLITE_OK) {
            m_error = sqlite3_errmsg(m_db);
            return false;
        }
        if (statement == nullptr)  // only blanks or a comment were left
            break;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            // Rows are still stepped when nobody collects them, so the statement runs to
            // completion.
            if (rows == nullptr)
                continue;
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                // The blob is fetched before its length, as SQLite requires; numbers come back in
                // their text form, and NULL gives a null pointer and so "".
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, i));
                row.emplace_back(bytes ? std::string(bytes, size) : std::string());
            }
            rows->push_back(std::move(row));
        }
        // The message is read before finalize, and the statement is finalized on both paths.
        if (rc != SQLITE_DONE)
            m_error = sqlite3_errmsg(m_db);
        sqlite3_finalize(statement);
        if (rc != SQLITE_DONE)
            return false;
    }
    return true;
}

int CSqliteFile::Changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool RunSql(const std::string& path, const std::string& sql, SqlRows& rows, std::string& error)
{
    CSqliteFile file(path);
    if (!file.Run(sql, &rows)) {
        error = file.Error();
        return false;
    }
    return true;
}

std::vector<std::string> SqlColumn(const std::string& path, const std::string& sql)
{
    SqlRows rows;
    std::string error;
    std::vector<std::string> column;
    // The error text is dropped: a failed open or query yields an empty column, and an empty row
    // yields "".
    if (RunSql(path, sql, rows, error))
        for (const std::vector<std::string>& row : rows)
            column.push_back(row.empty() ? std::string() : row.front());
    return column;
}

}  // namespace dadutest

#pragma once
// The one way the tests reach an SQLite database file directly (not through
// ODBC or QtSql): to seed it before a run and to read rows back after.

#include <string>
#include <vector>

struct sqlite3;

namespace dadutest {

/// Rows of a query, each column as text (NULL as "").
using SqlRows = std::vector<std::vector<std::string>>;

/// An open database file, closed when the object goes away. The subject
/// under test may hold the same file, so statements wait up to 10 s for its
/// locks. Threads: one thread at a time.
class CSqliteFile {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    explicit CSqliteFile(const std::string& path, Mode mode = Mode::ReadWrite);
    ~CSqliteFile();
    CSqliteFile(const CSqliteFile&) = delete;
    CSqliteFile& operator=(const CSqliteFile&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    /// Runs every statement of `sql` in turn and appends the rows they return
    /// to `rows` (when given); false at the first failure, with Error().
    bool Run(const std::string& sql, SqlRows* rows = nullptr);
    /// Rows changed by the last statement.
    int Changes() const;
    /// Why the last open or Run failed.
    const std::string& Error() const { return m_error; }

private:
    sqlite3* m_db = nullptr;
    std::string m_error;
};

/// Opens `path` (read-write, never created) and runs `sql`; false with the
/// reason in `error` when either fails.
bool RunSql(const std::string& path, const std::string& sql, SqlRows& rows, std::string& error);

/// The first column of every row `sql` returns from `path`; nothing when
/// the file or the query fails.
std::vector<std::string> SqlColumn(const std::string& path, const std::string& sql);

}  // namespace dadutest

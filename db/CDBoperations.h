#pragma once
// The process's operations on the system database: connect, the parameter
// and message queries (each on one statement handle, results bound to fixed
// buffers), failure lines in a rotating debug file, and the arrived-message
// repeat check.
// Threads: no lock. The main thread uses it during start-up, afterwards only
// jobs on the dispatch thread; queries never overlap.

#include "CLoggingSettingsSource.h"
#include "CorvalenParam.h"
#include "StatementColumn.h"
#include "TokenValue.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

class CDBconnection;
class CTranslateChar;
struct sqlite3;

class CDBoperations : public CLoggingSettingsSource {
public:
    /// `name` (cut to 31 characters) names the debug files and the SQLite
    /// console lines; the translator is read from "translate.bin".
    explicit CDBoperations(const char* name);
    /// Connection first, then the SQLite handle, the debug file and the translator.
    ~CDBoperations() override;
    CDBoperations(const CDBoperations&) = delete;
    CDBoperations& operator=(const CDBoperations&) = delete;

    /// The process-wide instance, named "THBLog", created on first use.
    static CDBoperations& Process();

    /// Connects through the ODBC data source, preloads the arrived-message
    /// cache and holds the database file open with SQLite when the driver
    /// names it. `name` may be null. 0 or -1.
    int32_t connect(const char* dsn, const char* user, const char* password, const char* name);

    /// Version number and a new[]-allocated copy of its name (the caller
    /// delete[]s it). -1 without a connection or without a version row.
    int32_t getVersion(uint32_t& version, char*& versionName);

    /// Appends the text to the debug file, creating it in the ring of slots
    /// "c:\\Temp\\db_<name>_<0..39>.txt" on first use. Returns 0.
    int32_t writeDebug(const char* text);

    // Parameter queries. Names are matched as given (quotes are doubled).
    /// Typed value of a token: -1 when the token does not exist or a step
    /// failed; 0 with `value` untouched when its value_id is in no value table.
    int32_t getToken(const char* name, TokenValue& value);
    /// Value of an integer token, 0 when missing or of another type.
    int32_t getTokenInt(const char* name);
    /// Registered process id, 0 (with result 0) when the process has no row.
    int32_t getProcessId(const char* processName, uint32_t& pid);
    /// Logging settings of a user; -1 (with a failure line) without a row.
    int32_t getCorvalenParam(const char* userName, CorvalenParam& settings) override;

    // Message queries.
    /// 400-byte zero-filled text of a message (language 3 translated, other
    /// languages converted to UTF-8); null when the statement failed.
    std::unique_ptr<char[]> getMessageText(int32_t number, int32_t language);
    /// Type and logging type (0 on failure); -1 on any failure or without a row.
    int32_t getMessageTypeRow(int32_t number, uint32_t& type, uint32_t& loggingType);
    /// Stores a raised message unless it repeats the last one of its number
    /// within the repeat window. Returns the stored time (milliseconds since
    /// midnight), 0 when suppressed, -1 when the insert failed.
    int32_t insertArrivedMessage(int32_t date, int32_t timeOfDay, int32_t milliseconds,
                                 int32_t number, const char* text, bool numberOnly);
    /// Stores the formatted text of a raised message. 0 or -1.
    int32_t insertArrivedMessageString(int32_t date, int32_t time, int32_t language, const char* text);

    CTranslateChar& translator() { return *m_translator; }
    const char* name() const { return m_name; }
    /// System path of the debug file last formed (empty before the first).
    const char* debugFilePath() const { return m_debugPath; }
    bool isConnected() const { return m_dbc != SQL_NULL_HDBC; }
    bool hasSqliteHandle() const { return m_sqlite != nullptr; }

    /// Statement buffer sizes.
    static constexpr std::size_t StatementSize = 400;
    static constexpr std::size_t VersionStatementSize = 304;
    static constexpr std::size_t CorvalenStatementSize = 1008;
    /// Milliseconds within which a repeated message is stored only once.
    static constexpr int32_t RepeatWindowMs = 10000;

private:
    struct FileCloser {
        void operator()(std::FILE* file) const;
    };

    bool allocStatement();
    void freeStatement();
    /// Writes the failure line for `step`, frees the statement, returns -1.
    int32_t fail(int32_t step, const char* statement);
    /// Writes the line for a statement that does not fit its buffer; -1.
    int32_t refuse(const char* statement);
    /// What the statement procedure does after executing the statement.
    enum class Fetch {
        None,       ///< a statement without result rows
        OneRow,     ///< one fetch; no row or a failed fetch is a failure (505)
        RowIfAny,   ///< one fetch; a failed fetch is a failure (505), no row (m_lastRc
                    ///< SQL_NO_DATA afterwards) is not
        Unchecked,  ///< one fetch, its return code left in m_lastRc for the caller
        EveryRow,   ///< fetch until no data or a failure, calling onRow after each row
        Probe,      ///< execution and fetch (only after exact success) unchecked; then the
                    ///< handle of the next statement is allocated at once (506)
    };
    /// The statement procedure of every query: allocate a statement handle
    /// unless one is held (506), bind the columns in order (each its own
    /// step code), execute (505), ask for the column count when
    /// `countColumns` (509), fetch as `fetch` says, free the handle. A failed
    /// step writes its failure line and frees the handle. 0 or -1.
    int32_t runStatement(const char* statement, std::initializer_list<StatementColumn> columns, Fetch fetch,
                         const std::function<void()>& onRow = {}, bool countColumns = false);
    /// Runs a statement without result (allocation 506, execution 505); 0 or -1.
    int32_t executeStatement(const char* statement);
    /// Reads one unsigned column of the first row into `column` (left as it
    /// is without a row); `found` tells whether a row came. Step codes 506,
    /// 508, 505 (a fetch without data is no failure); 0 or -1.
    int32_t selectUnsigned(const char* statement, uint32_t& column, bool& found);
    void openDebugFile();
    void closeSqlite();

    std::unique_ptr<CDBconnection> m_connection;
    SQLHDBC m_dbc;
    SQLHSTMT m_stmt;
    int32_t m_lastRc;
    char m_errorText[64];
    int32_t m_lastStoredTime;
    std::map<int32_t, int32_t> m_lastTimeByNumber;
    std::map<int32_t, std::string> m_lastTextByNumber;
    int32_t m_repeatWindow;
    std::unique_ptr<CTranslateChar> m_translator;
    char m_name[32];
    char m_debugPath[64];
    std::unique_ptr<std::FILE, FileCloser> m_debugFile;
    sqlite3* m_sqlite;
};

/*
 * Runs the process's queries and inserts against the system database over one ODBC connection, and
 * writes each failed step to a rotating debug file. Every query goes through runStatement. It
 * binds caller buffers as result columns, executes statement text built by FormatStatement (with
 * quotes doubled by QuoteText), fetches as the Fetch mode says and frees the single statement
 * handle held in m_stmt. connect must succeed before any query: it replaces the connection,
 * preloads the repeat-check maps with every message number and, when the driver reports a database
 * file name, also opens that file with SQLite. insertArrivedMessage uses those maps and
 * m_lastStoredTime to suppress repeats within the window and to keep stored times distinct.
 */
#include "CDBoperations.h"

#include "CDBconnection.h"
#include "CDsnCredentials.h"
#include "CDurableFile.h"
#include "CFileSystem.h"
#include "CPlatformPath.h"
#include "CTranslateChar.h"
#include "CharacterConversion.h"

#include <QtGlobal>
#include <sqlite3.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

// Step codes open each failure line and tell which stage of a statement failed.
constexpr int32_t kStepExecute = 505;
constexpr int32_t kStepAllocate = 506;
constexpr int32_t kStepColumns = 509;
// A failed bind is 508 (StatementColumn::BindStep) unless a query says otherwise.
constexpr int kDebugSlots = 40;
// 24 * 3600 * 1000 - 1. A time that the same-millisecond bump pushes past it is moved back by one.
constexpr int32_t kLastMillisecondOfDay = 86399999;

bool Succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

SQLCHAR* Chars(const char* text)
{
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text));
}

/// The text with every single quote doubled, for use between quotes in a statement.
std::string QuoteText(const char* text)
{
    std::string out;
    // A null text is treated as empty. Example: it's becomes it''s.
    for (const char* p = text ? text : ""; *p; ++p) {
        out += *p;
        if (*p == '\'')
            out += '\'';
    }
    return out;
}

/// printf into a statement buffer; false when the statement did not fit.
bool FormatStatement(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // vsnprintf returns the length it would have written, so a value equal to or above size means
    // the output was cut.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

/// Cuts a quote-doubled text to at most `room` bytes without splitting a
/// doubled quote, so the statement around it stays well formed.
std::string CutQuoted(const std::string& quoted, std::size_t room)
{
    // Example: the quoted text a''b with room 2 keeps a, because the doubled quote needs two bytes
    // and 1 + 2 > 2.
    if (quoted.size() <= room)
        return quoted;
    std::size_t end = 0;
    while (end < quoted.size()) {
        const std::size_t step = quoted[end] == '\'' ? 2 : 1;
        if (end + step > room)
            break;
        end += step;
    }
    return quoted.substr(0, end);
}

void CopyText(char* target, std::size_t capacity, const char* source)
{
    // capacity must be at least 1. At most capacity - 1 bytes are read and copied, so the target
    // is always terminated.
    const std::size_t length = strnlen(source, capacity - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// Shared by all instances, so buildEscapeTable runs only on the first connect that gets past the
// query of message numbers' predecessor steps.
bool g_escapeTableBuilt = false;

}  // namespace

// The unique_ptr holding the debug file calls this only for a non-null FILE.
void CDBoperations::FileCloser::operator()(std::FILE* file) const
{
    std::fclose(file);
}

CDBoperations::CDBoperations(const char* name)
    : m_dbc(SQL_NULL_HDBC), m_stmt(SQL_NULL_HSTMT), m_lastRc(0), m_errorText{}, m_lastStoredTime(0),
      m_repeatWindow(0), m_translator(std::make_unique<CTranslateChar>("translate.bin")), m_name{},
      m_debugPath{}, m_sqlite(nullptr)
{
    // A null name gives an empty name; a longer name is cut to 31 characters.
    CopyText(m_name, sizeof(m_name), name ? name : "");
}

CDBoperations::~CDBoperations()
{
    // The statement handle is freed while its connection still exists; destroying the connection
    // afterwards disconnects it.
    freeStatement();
    m_connection.reset();
    m_dbc = SQL_NULL_HDBC;
    closeSqlite();
    m_debugFile.reset();
    m_translator.reset();
}

CDBoperations& CDBoperations::Process()
{
    // A function-local static: it is built on the first call, with initialisation guarded by the
    // language, and destroyed at program exit.
    static CDBoperations instance("THBLog");
    return instance;
}

void CDBoperations::closeSqlite()
{
    // The SQLite library itself stays initialised: the ODBC driver and the
    // token store may still hold their own connections in this process.
    if (m_sqlite != nullptr) {
        sqlite3_close(m_sqlite);
        m_sqlite = nullptr;
    }
}

bool CDBoperations::allocStatement()
{
    m_stmt = SQL_NULL_HSTMT;
    // The handle comes from m_dbc, so connect must have succeeded before any query.
    m_lastRc = SQLAllocHandle(SQL_HANDLE_STMT, m_dbc, &m_stmt);
    if (!Succeeded(m_lastRc)) {
        m_stmt = SQL_NULL_HSTMT;
        return false;
    }
    return true;
}

void CDBoperations::freeStatement()
{
    if (m_stmt != SQL_NULL_HSTMT) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
        m_stmt = SQL_NULL_HSTMT;
    }
}

int32_t CDBoperations::fail(int32_t step, const char* statement)
{
    // SQL_NO_DATA gets its own wording because it is a return code, not an error. For example,
    // "505: (SQL_NO_DATA): " versus "505 (-1): " for SQL_ERROR.
    if (m_lastRc == SQL_NO_DATA)
        std::snprintf(m_errorText, sizeof(m_errorText), "%d: (SQL_NO_DATA): ", step);
    else
        std::snprintf(m_errorText, sizeof(m_errorText), "%d (%d): ", step, m_lastRc);
    writeDebug(m_errorText);
    if (statement != nullptr && *statement != '\0')
        writeDebug(statement);
    writeDebug("\n");
    // Because of this free, every failure path of runStatement leaves no handle held, and the next
    // query allocates a new one.
    freeStatement();
    return -1;
}

int32_t CDBoperations::refuse(const char* statement)
{
    // No statement handle exists yet at this point, so none is freed; the text written is the cut
    // statement vsnprintf left in the buffer.
    std::snprintf(m_errorText, sizeof(m_errorText), "Statement too long: ");
    writeDebug(m_errorText);
    writeDebug(statement);
    writeDebug("\n");
    return -1;
}

int32_t CDBoperations::runStatement(const char* statement, std::initializer_list<StatementColumn> columns,
                                    Fetch fetch, const std::function<void()>& onRow, bool countColumns)
{
    // A probe leaves the handle of the next statement allocated.
    if (m_stmt == SQL_NULL_HSTMT && !allocStatement())
        return fail(kStepAllocate, statement);
    // The driver writes each column's indicator at every fetch.
    std::vector<SQLLEN> indicators(columns.size());
    // Columns are numbered from 1 in the order given. The indicator vector must outlive every
    // fetch, which it does because the handle is freed before the function returns.
    SQLUSMALLINT number = 0;
    for (const StatementColumn& column : columns) {
        m_lastRc = SQLBindCol(m_stmt, number + 1, column.type, column.buffer, column.capacity, &indicators[number]);
        if (!Succeeded(m_lastRc))
            return fail(column.bindStep, statement);
        ++number;
    }
    // Binding before execution lets each fetch write straight into the caller's buffers.
    m_lastRc = SQLExecDirect(m_stmt, Chars(statement), SQL_NTS);
    // A probe ignores the outcome: the bound buffer keeps its preset value unless a row was
    // fetched, which is how getToken spots a match. The fetch runs only after exact SQL_SUCCESS,
    // and the fresh handle is what the next runStatement call finds held.
    if (fetch == Fetch::Probe) {
        if (m_lastRc == SQL_SUCCESS)
            m_lastRc = SQLFetch(m_stmt);
        freeStatement();
        return allocStatement() ? 0 : fail(kStepAllocate, statement);
    }
    if (!Succeeded(m_lastRc))
        return fail(kStepExecute, statement);
    // Only getVersion asks for the count, and only the call's success is used, not the count
    // itself.
    if (countColumns) {
        SQLSMALLINT count = 0;
        m_lastRc = SQLNumResultCols(m_stmt, &count);
        if (!Succeeded(m_lastRc))
            return fail(kStepColumns, statement);
    }
    // Probe has already returned above; it is listed only so every enum value is covered.
    switch (fetch) {
    case Fetch::None:
    case Fetch::Probe:
        break;
    case Fetch::OneRow:
        m_lastRc = SQLFetch(m_stmt);
        if (!Succeeded(m_lastRc))
            return fail(kStepExecute, statement);
        break;
    case Fetch::RowIfAny:
        m_lastRc = SQLFetch(m_stmt);
        // SQL_NO_DATA passes and stays in m_lastRc, where selectUnsigned reads it as no row.
        if (m_lastRc != SQL_NO_DATA && !Succeeded(m_lastRc))
            return fail(kStepExecute, statement);
        break;
    case Fetch::Unchecked:
        m_lastRc = SQLFetch(m_stmt);
        break;
    case Fetch::EveryRow:
        // The loop ends on SQL_NO_DATA and on a failed fetch alike, and neither is reported;
        // m_lastRc keeps the code that ended it.
        while (Succeeded(m_lastRc = SQLFetch(m_stmt)))
            if (onRow)
                onRow();
        break;
    }
    freeStatement();
    return 0;
}

int32_t CDBoperations::executeStatement(const char* statement)
{
    return runStatement(statement, {}, Fetch::None);
}

int32_t CDBoperations::selectUnsigned(const char* statement, uint32_t& column, bool& found)
{
    // The caller's value is preset in the bound buffer, so it comes back unchanged when no row is
    // fetched.
    SQLUINTEGER bound = column;
    if (runStatement(statement, {StatementColumn::Unsigned(bound)}, Fetch::RowIfAny) != 0)
        return -1;
    found = m_lastRc != SQL_NO_DATA;
    column = bound;
    return 0;
}

void CDBoperations::openDebugFile()
{
    // Each call overwrites m_debugPath, so debugFilePath tells the last path formed, which can be
    // a probed slot rather than the open file.
    auto slotPath = [this](int slot) {
        std::snprintf(m_debugPath, sizeof(m_debugPath), "c:\\Temp\\db_%s_%d.txt", m_name, slot);
        return std::string(m_debugPath);
    };
    auto exists = [](const std::string& systemPath) {
        std::FILE* probe = std::fopen(CPlatformPath::ToNative(systemPath).c_str(), "r");
        if (probe == nullptr)
            return false;
        std::fclose(probe);
        return true;
    };

    // The first free slot is used. Example: with slots 0 to 6 present, slot 7 is opened and slot 8
    // removed. When all 40 exist, slot 0 is removed and reused.
    int slot = 0;
    while (slot < kDebugSlots && exists(slotPath(slot)))
        ++slot;
    if (slot == kDebugSlots) {
        slot = 0;
        CFileSystem::RemoveFile(slotPath(0));
    }
    const std::string path = slotPath(slot);
    // A negative descriptor leaves m_debugFile null, so writeDebug tries to open a file again on
    // its next call.
    const int fd = CDurableFile::OpenScratch(path, true, false);
    if (fd < 0)
        return;
    // Once fdopen succeeds, the FILE owns the descriptor; the descriptor is closed by hand only
    // when fdopen fails.
    m_debugFile.reset(::fdopen(fd, "w"));
    if (!m_debugFile) {
        ::close(fd);
        return;
    }
    // The next slot is cleared so that the next start continues the ring here.
    char nextPath[64];
    std::snprintf(nextPath, sizeof(nextPath), "c:\\Temp\\db_%s_%d.txt", m_name, (slot + 1) % kDebugSlots);
    CFileSystem::RemoveFile(nextPath);
}

int32_t CDBoperations::writeDebug(const char* text)
{
    // The file is opened lazily, so no debug file is created before the first write.
    if (!m_debugFile)
        openDebugFile();
    if (m_debugFile && text != nullptr) {
        std::fputs(text, m_debugFile.get());
        // Each text is flushed at once, so it reaches the file even if the process ends abruptly.
        std::fflush(m_debugFile.get());
    }
    return 0;
}

int32_t CDBoperations::connect(const char* dsn, const char* user, const char* password, const char* name)
{
    if (dsn == nullptr || user == nullptr || password == nullptr)
        return -1;

    // Any held statement belongs to the old connection and is freed first. The assignment below
    // destroys the old CDBconnection, which disconnects it.
    freeStatement();
    m_dbc = SQL_NULL_HDBC;
    m_connection = std::make_unique<CDBconnection>();
    // A data source with its own UID and PWD is reached with those.
    const CDsnCredentials credentials(dsn, user, password);
    m_connection->setDsn(dsn);
    m_connection->setUser(credentials.user().c_str());
    m_connection->setPassword(credentials.password().c_str());
    // On any failure m_dbc stays null, so isConnected reports false and getVersion refuses.
    if (m_connection->connect() != 0)
        return -1;
    m_dbc = m_connection->connectionHandle();
    if (m_dbc == SQL_NULL_HDBC)
        return -1;
    if (name != nullptr)
        CopyText(m_name, sizeof(m_name), name);
    if (!g_escapeTableBuilt) {
        buildEscapeTable();
        g_escapeTableBuilt = true;
    }

    // Preload the repeat check with every message number.
    const char* statement = "SELECT number FROM messages WHERE lang=3 ORDER BY number";
    // The callback reads the bound buffer after each fetch. A time of 0 marks a number never
    // stored, which insertArrivedMessage treats as having no earlier message.
    SQLUINTEGER number = 0;
    const auto remember = [this, &number] {
        const auto key = static_cast<int32_t>(number);
        m_lastTimeByNumber[key] = 0;
        m_lastTextByNumber[key] = " ";
    };
    if (runStatement(statement, {StatementColumn::Unsigned(number)}, Fetch::EveryRow, remember) != 0)
        return -1;
    // The window is set only after the preload succeeds. Before that it is 0, no absolute
    // difference is below 0, and so nothing is suppressed.
    m_repeatWindow = RepeatWindowMs;
    // A SQLite handle from an earlier connect is closed before the new database's file is opened.
    closeSqlite();

    SQLCHAR databaseName[1000] = {};
    SQLSMALLINT length = 0;
    // The SQLite handle is optional: when no name comes back with exact SQL_SUCCESS, the connect
    // still counts as successful.
    if (SQLGetInfo(m_dbc, SQL_DATABASE_NAME, databaseName, sizeof(databaseName), &length) != SQL_SUCCESS)
        return 0;
    const char* fileName = reinterpret_cast<const char*>(databaseName);
    sqlite3_initialize();
    // SQLite can hand back a handle even when the open fails, so the error text is read from it
    // before it is closed; a null handle means no memory.
    if (sqlite3_open_v2(fileName, &m_sqlite, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "SQLite specific, %s: Can't open database %s: %s\n", m_name, fileName,
                     m_sqlite ? sqlite3_errmsg(m_sqlite) : "out of memory");
        closeSqlite();
        return 0;
    }
    std::fprintf(stderr, "SQLite specific, %s: Opened database %s successfully\n", m_name, fileName);
    // With a 10000 ms busy timeout, SQLite retries a locked database for up to 10 seconds instead
    // of failing at once.
    if (sqlite3_busy_timeout(m_sqlite, 10000) != SQLITE_OK)
        std::fprintf(stderr, "SQLite specific, %s: Can't set timeout for database %s: %s\n", m_name, fileName,
                     sqlite3_errmsg(m_sqlite));
    else
        std::fprintf(stderr, "SQLite specific, %s: Setting timeout %dms for database %s\n", m_name, 10000, fileName);
    return 0;
}

int32_t CDBoperations::getVersion(uint32_t& version, char*& versionName)
{
    if (m_dbc == SQL_NULL_HDBC)
        return -1;
    char statement[VersionStatementSize];
    // The text is fixed and shorter than the buffer, so the result of FormatStatement is not
    // checked.
    FormatStatement(statement, sizeof(statement), "SELECT current_version,current_versionname FROM vsx_version");
    SQLUINTEGER number = 0;
    char name[200] = {};
    bool anyRow = false;
    // The bound buffers keep the last row.
    if (runStatement(statement,
                     {StatementColumn::Unsigned(number, kStepAllocate), StatementColumn::Text(name, sizeof(name))},
                     Fetch::EveryRow, [&anyRow] { anyRow = true; }, true) != 0)
        return -1;
    // Without a version row there is no version to report.
    if (!anyRow)
        return -1;
    version = number;
    const std::size_t length = std::strlen(name);
    versionName = new char[length + 1];
    std::memcpy(versionName, name, length + 1);
    return 0;
}

int32_t CDBoperations::getToken(const char* name, TokenValue& value)
{
    qDebug("Get token %s", name ? name : "");
    char statement[StatementSize];
    // The database upper-cases the given name before comparing. A name too long for the buffer
    // makes the call write the cut statement to the debug file and return -1.
    if (!FormatStatement(statement, sizeof(statement), "select value_id from token_value where token=upper('%s')",
                         QuoteText(name).c_str()))
        return refuse(statement);

    // Preset to -1 so that a probe bound to -1 cannot be taken for a match unless the stored id is
    // itself that value.
    uint32_t valueId = static_cast<uint32_t>(-1);
    bool found = false;
    if (selectUnsigned(statement, valueId, found) != 0)
        return -1;
    if (!found)
        return -1;

    // Probe the value tables; the first that holds the id gives the type.
    // The handle for the first probe is allocated under the token's statement.
    const auto id = static_cast<int>(valueId);
    // A match at index i gives type i + 1, so this order must follow the numbering of the
    // TokenValue type constants read by the switch below.
    static const char* const kProbes[] = {
        "select id from float_values where id ='%i'",
        "select id from integer_values where id ='%i'",
        "select id from varchar_values where id ='%i'",
    };
    SQLUINTEGER probed[3];
    if (!allocStatement())
        return fail(kStepAllocate, statement);
    // Example: a valueId of 42 found only in integer_values leaves probed as {-1, 42, -1}, and the
    // loop after this one picks the second type.
    for (int i = 0; i < 3; ++i) {
        FormatStatement(statement, sizeof(statement), kProbes[i], id);
        probed[i] = static_cast<SQLUINTEGER>(-1);
        if (runStatement(statement, {StatementColumn::Unsigned(probed[i])}, Fetch::Probe) != 0)
            return -1;
    }

    int type = TokenValue::TypeNone;
    for (int i = 0; i < 3 && type == TokenValue::TypeNone; ++i)
        if (probed[i] == valueId)
            type = i + 1;
    // No table holds the id. The handle left by the last probe is freed, and value stays
    // untouched.
    if (type == TokenValue::TypeNone) {
        freeStatement();
        return 0;
    }

    // The value is read on the handle the last probe left allocated; the
    // fetch's result is not examined.
    double floatValue = 0.0;
    SQLUINTEGER intValue = 0;
    char textValue[TokenValue::TextCapacity] = {};
    int32_t result = 0;
    switch (type) {
    case TokenValue::TypeFloat:
        FormatStatement(statement, sizeof(statement), "select value from float_values where id='%i'", id);
        result = runStatement(statement, {StatementColumn::Double(floatValue)}, Fetch::Unchecked);
        break;
    case TokenValue::TypeInteger:
        FormatStatement(statement, sizeof(statement), "select value from integer_values where id='%i'", id);
        result = runStatement(statement, {StatementColumn::Unsigned(intValue)}, Fetch::Unchecked);
        break;
    default:
        FormatStatement(statement, sizeof(statement), "select value from varchar_values where id='%i'", id);
        result = runStatement(statement, {StatementColumn::Text(textValue, sizeof(textValue))}, Fetch::Unchecked);
        break;
    }
    if (result != 0)
        return -1;

    // value is written only after the value query succeeded, so a failed read leaves it as it was.
    value.type = type;
    if (type == TokenValue::TypeFloat)
        value.value.floatValue = floatValue;
    else if (type == TokenValue::TypeInteger)
        value.value.intValue = static_cast<int32_t>(intValue);
    else
        CopyText(value.value.textValue, sizeof(value.value.textValue), textValue);
    return 0;
}

int32_t CDBoperations::getTokenInt(const char* name)
{
    TokenValue value;
    // A failure, a missing token, another type and a stored 0 all give 0.
    if (getToken(name, value) != 0 || value.type != TokenValue::TypeInteger)
        return 0;
    return value.value.intValue;
}

int32_t CDBoperations::getProcessId(const char* processName, uint32_t& pid)
{
    char statement[StatementSize];
    if (!FormatStatement(statement, sizeof(statement), "select pid from process where processname = '%s'",
                         QuoteText(processName).c_str()))
        return refuse(statement);
    uint32_t bound = 0;
    bool found = false;
    if (selectUnsigned(statement, bound, found) != 0)
        return -1;
    pid = bound;
    return 0;
}

int32_t CDBoperations::getCorvalenParam(const char* userName, CorvalenParam& settings)
{
    char statement[CorvalenStatementSize];
    if (!FormatStatement(statement, sizeof(statement),
                         "SELECT logging_enabled, logging_selected, dir_value_enabled, dir_value, file_value, "
                         "browse_enabled, browse_selected, line_interval_value_enabled, line_interval_value, "
                         "apply_enabled, apply_selected FROM corvalen_param, users WHERE users.name = '%s' AND "
                         "users.id = corvalen_param.id ",
                         QuoteText(userName).c_str()))
        return refuse(statement);

    // The row is filled in a local copy and handed over only after the fetch succeeded, so
    // settings is unchanged on failure.
    CorvalenParam row;
    using Column = StatementColumn;
    if (runStatement(statement,
                     {
                         Column::Unsigned(row.logging_enabled),
                         Column::Unsigned(row.logging_selected),
                         Column::Unsigned(row.dir_value_enabled),
                         Column::Text(row.dir_value, sizeof(row.dir_value)),
                         Column::Text(row.file_value, sizeof(row.file_value)),
                         Column::Unsigned(row.browse_enabled),
                         Column::Unsigned(row.browse_selected),
                         Column::Unsigned(row.line_interval_value_enabled),
                         Column::Text(row.line_interval_value, sizeof(row.line_interval_value)),
                         Column::Unsigned(row.apply_enabled),
                         Column::Unsigned(row.apply_selected),
                     },
                     Fetch::OneRow) != 0)
        return -1;
    settings = row;
    return 0;
}

std::unique_ptr<char[]> CDBoperations::getMessageText(int32_t number, int32_t language)
{
    char statement[StatementSize];
    // Only numbers are inserted, so the statement always fits and the result is not checked.
    FormatStatement(statement, sizeof(statement), "select mess from messages where lang = %d and number = %d",
                    language, number);
    char text[StatementSize] = {};
    if (runStatement(statement, {StatementColumn::Text(text, sizeof(text))}, Fetch::Unchecked) != 0)
        return nullptr;
    // No row, a failed fetch or a cut text: no line, the operator sees this text.
    if (m_lastRc != SQL_SUCCESS)
        std::snprintf(text, sizeof(text), "**** Error retrieving message no: %d from database ****\r\n", number);

    // The result is always StatementSize zero-filled bytes; CopyText cuts the text to 399 bytes
    // plus the terminator.
    std::unique_ptr<char[]> result(new char[StatementSize]());
    if (language == 3)
        CopyText(result.get(), StatementSize, m_translator->translate(text));
    else
        CopyText(result.get(), StatementSize, toUtf8(text).c_str());
    return result;
}

int32_t CDBoperations::getMessageTypeRow(int32_t number, uint32_t& type, uint32_t& loggingType)
{
    type = 0;
    loggingType = 0;
    char statement[StatementSize];
    FormatStatement(statement, sizeof(statement), "select type,typeLogging from messages where number = %d", number);
    SQLUINTEGER boundType = 0;
    SQLUINTEGER boundLogging = 0;
    // A failed bind of either column is reported as an allocation here.
    if (runStatement(statement,
                     {StatementColumn::Unsigned(boundType, kStepAllocate),
                      StatementColumn::Unsigned(boundLogging, kStepAllocate)},
                     Fetch::OneRow) != 0)
        return -1;
    type = boundType;
    loggingType = boundLogging;
    return 0;
}

int32_t CDBoperations::insertArrivedMessage(int32_t date, int32_t timeOfDay, int32_t milliseconds, int32_t number,
                                            const char* text, bool numberOnly)
{
    // timeOfDay is packed as HHMMSS. Example: 134502 with 250 ms gives (13*3600 + 45*60 + 2) *
    // 1000 + 250 = 49502250.
    const int32_t hours = timeOfDay / 10000;
    const int32_t minutes = timeOfDay / 100 % 100;
    const int32_t seconds = timeOfDay % 100;
    int32_t t = (hours * 3600 + minutes * 60 + seconds) * 1000 + milliseconds;
    // Two messages in the same millisecond get distinct times: a time equal to the last stored one
    // is bumped by one. Example: 49502250 after 49502250 is stored as 49502251.
    if (t == m_lastStoredTime)
        ++t;
    if (t > kLastMillisecondOfDay)
        --t;

    const std::string current = text ? text : "";
    // A number not in the map, or one whose time is still 0, is never treated as a repeat.
    const auto last = m_lastTimeByNumber.find(number);
    if (last != m_lastTimeByNumber.end() && last->second != 0) {
        // abs counts both directions, so an earlier time also falls in the window. Example with
        // the 10000 ms window: last 49502250 and new 49510000 differ by 7750, so the new message
        // is a repeat.
        if (std::abs(last->second - t) < m_repeatWindow) {
            // With numberOnly, any message of the same number within the window is a repeat;
            // otherwise its text must also match the stored text.
            if (numberOnly)
                return 0;
            if (m_lastTextByNumber[number] == current)
                return 0;
        }
    }
    // The stored text is always the one of the row stored last, so that a
    // later repeat is compared with what the operator saw last.
    if (!numberOnly)
        m_lastTextByNumber[number] = current;

    // The time and the map are updated before the insert, so a failed insert still counts for the
    // next repeat check.
    m_lastStoredTime = t;
    m_lastTimeByNumber[number] = t;
    char statement[StatementSize];
    FormatStatement(statement, sizeof(statement),
                    "INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values (%d,%d,%d)", date,
                    t, number);
    if (executeStatement(statement) != 0)
        return -1;
    return t;
}

int32_t CDBoperations::insertArrivedMessageString(int32_t date, int32_t time, int32_t language, const char* text)
{
    std::string message = text ? text : "";
    // The text is cut to 400 bytes before quoting. Doubling its quotes can lengthen it again,
    // which CutQuoted handles.
    if (message.size() > 400)
        message.resize(400);
    // The statement without the text tells how much room the text has; a
    // text that does not fit is cut, so the row is still stored.
    const char* format =
        "INSERT INTO arrivedMessagesString(dateYYYYMMDD,millisecSinceMidnight,lang,mess) values (%d,%d,%d,'%s')";
    char statement[StatementSize];
    // Formatting with an empty text measures the fixed part, and room is what is left inside the
    // quotes. Example: a fixed part of 120 bytes leaves 400 - 1 - 120 = 279 bytes for the quoted
    // text.
    FormatStatement(statement, sizeof(statement), format, date, time, language, "");
    const std::size_t room = sizeof(statement) - 1 - std::strlen(statement);
    // CutQuoted never splits a doubled quote, so the cut text still closes its literal correctly.
    FormatStatement(statement, sizeof(statement), format, date, time, language,
                    CutQuoted(QuoteText(message.c_str()), room).c_str());
    return executeStatement(statement);
}

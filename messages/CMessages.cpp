/*
 * Raises operator messages. The text comes from a per-number cache or from the database, and a
 * dated row is inserted through the database operations object, which then triggers a
 * notification. Texts and (type, logging type) pairs stay cached for the life of the instance.
 * Without a database object, a report still formats its text and fills the type cache, but it
 * stores and notifies nothing.
 */
#include "CMessages.h"

#include "CDBdriverConnection.h"
#include "CDBoperations.h"
#include "CDsnCredentials.h"
#include "CMessageSender.h"

#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace {

constexpr std::size_t kTextSize = 400;
constexpr std::size_t kFetchRows = 50;
const char kNotification[] = "$THVSX,32\n\r";

}  // namespace

CMessages::CMessages()
    : m_db(nullptr), m_sender(nullptr), m_timeOffset(0), m_language(3)
{
}

CMessages::~CMessages() = default;

// Closes the socket's handle before freeing the object; the unique_ptr calls this on reset and on
// destruction.
void CMessages::SocketCloser::operator()(ACE_SOCK_Dgram* socket) const
{
    socket->close();
    delete socket;
}

CMessages& CMessages::Process()
{
    static CMessages instance;
    return instance;
}

void CMessages::setDatabase(CDBoperations* db)
{
    m_db = db;
}

void CMessages::setSender(CMessageSender* sender)
{
    m_sender = sender;
    // Because the address is cleared, notifications don't fall back to UDP after a sender is set,
    // even if the sender is later set to null, until an address is given again.
    m_notifyAddress.clear();
}

std::pair<uint32_t, uint32_t> CMessages::cachedType(int32_t number) const
{
    const auto found = m_types.find(number);
    return found == m_types.end() ? std::make_pair(0u, 0u) : found->second;
}

void CMessages::loadMessageTypes()
{
    // The language is reset before the connection is opened, so it changes even when the load then
    // fails.
    m_language = 3;
    const char* statement = "select number, type, typeLogging from messages where lang=1";
    CDBdriverConnection connection;
    // The built-in pair, or the data source's own UID and PWD when it has them.
    const std::string connectString = CDsnCredentials("RIZIDO", "diugxdk", "kestro5").connectString();

    // Writes the driver's message, the statement, the SQL state and an empty line.
    auto report = [&](const std::string& message, const std::string& state) {
        std::cerr << message << "\n" << statement << "\n" << state << "\n" << "" << "\n";
    };
    if (!connection.open(connectString)) {
        report(connection.errorMessage(), connection.sqlState());
        return;
    }

    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // There is no statement handle here, so the diagnostic is taken from the connection handle
    // instead.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle(), &stmt))) {
        connection.keepDiagnostic(SQL_HANDLE_DBC, connection.handle());
        report(connection.errorMessage(), connection.sqlState());
        return;
    }
    // Rows are fetched in blocks of up to 50, one array per column.
    SQLUINTEGER numbers[kFetchRows] = {};
    SQLUINTEGER types[kFetchRows] = {};
    SQLUINTEGER loggingTypes[kFetchRows] = {};
    SQLLEN indicators[3][kFetchRows] = {};
    SQLULEN fetched = 0;
    // With column-wise binding and an array size of 50, each SQLFetch fills up to 50 entries per
    // array and sets fetched to their count; the chain stops at the first failing call.
    bool ok = SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_BIND_BY_COLUMN)), 0)) &&
              SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kFetchRows)), 0)) &&
              SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) &&
              SQL_SUCCEEDED(SQLBindCol(stmt, 1, SQL_C_ULONG, numbers, 0, indicators[0])) &&
              SQL_SUCCEEDED(SQLBindCol(stmt, 2, SQL_C_ULONG, types, 0, indicators[1])) &&
              SQL_SUCCEEDED(SQLBindCol(stmt, 3, SQL_C_ULONG, loggingTypes, 0, indicators[2])) &&
              SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(statement)), SQL_NTS));
    while (ok) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            ok = false;
            break;
        }
        // The second bound keeps the index inside the arrays whatever fetched holds. A later row
        // with the same number overwrites an earlier one, and entries already in the map are kept.
        for (SQLULEN row = 0; row < fetched && row < kFetchRows; ++row)
            m_types[static_cast<int32_t>(numbers[row])] = {types[row], loggingTypes[row]};
    }
    // Any failure, from the attribute setup through the fetch loop, is reported once from the
    // statement's diagnostics; rows fetched before it stay cached.
    if (!ok) {
        connection.keepDiagnostic(SQL_HANDLE_STMT, stmt);
        report(connection.errorMessage(), connection.sqlState());
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

uint32_t CMessages::getMessageType(int32_t number)
{
    auto found = m_types.find(number);
    // On a miss the row is read and cached. A zero value, as when there is no database, becomes 1,
    // so each number is queried at most once.
    if (found == m_types.end()) {
        uint32_t type = 0;
        uint32_t loggingType = 0;
        if (m_db != nullptr)
            m_db->getMessageTypeRow(number, type, loggingType);
        found = m_types.emplace(number, std::make_pair(type ? type : 1u, loggingType ? loggingType : 1u)).first;
    }
    // The switch token is read on every call, so it can change between reports.
    const int32_t loggingOn = m_db != nullptr ? m_db->getTokenInt("MAIN_W_LOGGING_STATUS_ON_OFF") : 0;
    return loggingOn > 0 ? found->second.second : found->second.first;
}

void CMessages::now(int32_t& date, int32_t& timeOfDay, int32_t& milliseconds) const
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    // m_timeOffset seconds are subtracted before splitting into date and time; the milliseconds
    // come from the unshifted count.
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000) - m_timeOffset;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections before packing.
    date = (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
    timeOfDay = parts.tm_hour * 10000 + parts.tm_min * 100 + parts.tm_sec;
    // Example: a microsecond count ending in 456789 gives 456 milliseconds.
    milliseconds = static_cast<int32_t>(micros % 1000000 / 1000);
}

void CMessages::report(int32_t number, const std::string& text)
{
    report(number, {CMessageFormat::Argument::Text(text)});
}

void CMessages::report(int32_t number, const std::vector<CMessageFormat::Argument>& arguments)
{
    int32_t date = 0;
    int32_t timeOfDay = 0;
    int32_t milliseconds = 0;
    now(date, timeOfDay, milliseconds);

    // A text that cannot be fetched is not cached: the next report tries again.
    std::string text;
    // The cache is checked first, so a text changed in the database after its first use is not
    // seen again.
    const auto cached = m_texts.find(number);
    if (cached != m_texts.end()) {
        text = cached->second;
    } else if (m_db != nullptr) {
        std::unique_ptr<char[]> fetched = m_db->getMessageText(number, m_language);
        if (fetched) {
            text = fetched.get();
            m_texts[number] = text;
        }
    }

    // At most 398 characters, as the stored text column takes them.
    const std::string filled = CMessageFormat::Format(text, arguments, kTextSize - 2);
    const char* formatted = filled.c_str();

    getMessageType(number);
    if (m_db == nullptr)
        return;
    // An empty text (nothing cached and nothing fetched) still formats to an empty string and is
    // stored.
    const int32_t stored = m_db->insertArrivedMessage(date, timeOfDay, milliseconds, number, formatted, false);
    // Only a stored row gets its text row and the notification.
    if (stored > 0) {
        m_db->insertArrivedMessageString(date, stored, m_language, formatted);
        notifyNewMessage();
    }
}

void CMessages::reportNumber(int32_t number)
{
    getMessageType(number);
    if (m_db == nullptr)
        return;
    int32_t date = 0;
    int32_t timeOfDay = 0;
    int32_t milliseconds = 0;
    now(date, timeOfDay, milliseconds);
    if (m_db->insertArrivedMessage(date, timeOfDay, milliseconds, number, " ", true) > 0)
        notifyNewMessage();
}

void CMessages::notifyNewMessage()
{
    // The length leaves out the array's terminating zero, so 11 characters are sent.
    const std::size_t length = sizeof(kNotification) - 1;
    if (m_sender != nullptr) {
        m_sender->sendText(kNotification, length);
        return;
    }
    if (m_notifyAddress.empty())
        return;
    // The socket is bound to local port 0, so the system picks a free port, and it is reused for
    // every later notification.
    if (!m_notifySocket) {
        m_notifyTarget = std::make_unique<ACE_INET_Addr>(m_notifyAddress.c_str());
        m_notifySocket.reset(new ACE_SOCK_Dgram(ACE_INET_Addr(static_cast<u_short>(0))));
    }
    m_notifySocket->send(kNotification, length, *m_notifyTarget);
}

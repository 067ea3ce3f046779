#pragma once
// One ODBC connection to the system database by data source name, user and
// password. Owned by CDBoperations.
// Threads: used by one thread at a time (see CDBoperations).

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <optional>
#include <string>

class CDBconnection {
public:
    CDBconnection();
    /// Disconnects (committing and retrying once when the disconnect fails)
    /// and frees the handles still held.
    virtual ~CDBconnection();
    CDBconnection(const CDBconnection&) = delete;
    CDBconnection& operator=(const CDBconnection&) = delete;

    /// Each stores a copy of the text; -1 for a null text, else 0.
    int32_t setDsn(const char* dsn);
    int32_t setUser(const char* user);
    int32_t setPassword(const char* password);

    /// 0 when connected; -1 otherwise, with the first diagnostic record of the
    /// connection kept in the last-diagnostic fields.
    int32_t connect();

    SQLHDBC connectionHandle() const { return m_dbc; }
    int32_t lastReturnCode() const { return m_lastRc; }
    const char* lastSqlState() const { return m_sqlState; }
    int32_t lastNativeError() const { return m_nativeError; }
    const char* lastMessage() const { return m_message; }

private:
    void release();

    SQLHENV m_env;
    int32_t m_lastRc;
    SQLHDBC m_dbc;
    char m_sqlState[6];
    int32_t m_nativeError;
    char m_message[100];
    int16_t m_messageLength;
    std::optional<std::string> m_dsn;
    std::optional<std::string> m_user;
    std::optional<std::string> m_password;
    bool m_connected;
};

#pragma once
// A short-lived ODBC connection opened by connect string (driver-connect,
// auto-commit off), closed when the object goes away.
// Threads: used by one thread at a time.

#include <sql.h>
#include <sqlext.h>

#include <string>

class CDBdriverConnection {
public:
    CDBdriverConnection();
    /// Ends the open transaction, disconnects and frees the handles.
    ~CDBdriverConnection();
    CDBdriverConnection(const CDBdriverConnection&) = delete;
    CDBdriverConnection& operator=(const CDBdriverConnection&) = delete;

    /// Connects with the full connect string and no prompting; false on
    /// failure, with the diagnostic kept (see errorMessage, sqlState).
    bool open(const std::string& connectString);
    void close();

    SQLHDBC handle() const { return m_dbc; }

    /// Keeps the first diagnostic record of a handle as the last failure.
    void keepDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle);
    const std::string& errorMessage() const { return m_errorMessage; }
    const std::string& sqlState() const { return m_sqlState; }

private:
    SQLHENV m_env;
    SQLHDBC m_dbc;
    bool m_connected;
    std::string m_errorMessage;
    std::string m_sqlState;
};

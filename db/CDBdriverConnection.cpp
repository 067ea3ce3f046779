/*
 * Opens a short-lived ODBC connection from a full connect string, with auto-commit off, a
 * 10-second login timeout and no prompting. The connection closes on destruction or on the next
 * open. Each failing step of open keeps the first diagnostic record of the handle involved in the
 * two error fields, then calls close. close frees whatever handles were allocated so far. It
 * commits before disconnecting, so the transaction opened with auto-commit off does not block the
 * disconnect.
 */
#include "CDBdriverConnection.h"

#include "OdbcHandles.h"

namespace {

bool Succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

}  // namespace

CDBdriverConnection::CDBdriverConnection()
    : m_env(SQL_NULL_HENV), m_dbc(SQL_NULL_HDBC), m_connected(false)
{
}

CDBdriverConnection::~CDBdriverConnection()
{
    close();
}

void CDBdriverConnection::close()
{
    if (m_connected) {
        // Only reads run here; ending the transaction lets the disconnect pass.
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
        SQLDisconnect(m_dbc);
        m_connected = false;
    }
    FreeOdbcHandles(m_dbc, m_env);
}

void CDBdriverConnection::keepDiagnostic(SQLSMALLINT handleType, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    m_sqlState.clear();
    m_errorMessage.clear();
    // Without a handle there is no record to read; both fields were just cleared, so they stay
    // empty.
    if (handle == SQL_NULL_HANDLE)
        return;
    if (Succeeded(SQLGetDiagRec(handleType, handle, 1, state, &native, message,
                                sizeof(message), &length))) {
        m_sqlState = reinterpret_cast<const char*>(state);
        m_errorMessage = reinterpret_cast<const char*>(message);
    }
}

bool CDBdriverConnection::open(const std::string& connectString)
{
    close();
    m_sqlState.clear();
    m_errorMessage.clear();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env))) {
        m_env = SQL_NULL_HENV;
        m_errorMessage = "cannot allocate the ODBC environment";
        return false;
    }
    if (!Succeeded(SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), 0))) {
        keepDiagnostic(SQL_HANDLE_ENV, m_env);
        close();
        return false;
    }
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
        m_dbc = SQL_NULL_HDBC;
        // The connection handle failed to allocate, so the diagnostic is read from the environment
        // that was asked for it.
        keepDiagnostic(SQL_HANDLE_ENV, m_env);
        close();
        return false;
    }
    SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_AUTOCOMMIT_OFF)), 0);
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(10)), 0);
    // The completed connect string the driver writes back is not used; the buffer only satisfies
    // the call.
    SQLCHAR out[1024] = {};
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(
        m_dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectString.c_str())),
        SQL_NTS, out, sizeof(out), &outLength, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(rc)) {
        keepDiagnostic(SQL_HANDLE_DBC, m_dbc);
        close();
        return false;
    }
    m_connected = true;
    return true;
}

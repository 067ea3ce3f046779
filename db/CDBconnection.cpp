/*
 * Opens one ODBC connection by data source name, user and password, and holds its environment and
 * connection handles until destruction or the next connect. The three setters store copies of
 * their texts, and connect needs all three to be set. connect frees any handles left from before,
 * allocates the environment, selects ODBC 3 behaviour, allocates the connection, sets 10-second
 * login and connection timeouts and connects. When the connect fails, the first diagnostic record
 * is copied into the last-diagnostic fields before the handles are freed, so the accessors still
 * report it afterwards.
 */
#include "CDBconnection.h"

#include "OdbcHandles.h"

#include <cstring>

namespace {

bool Succeeded(SQLRETURN rc)
{
    // SQL_SUCCESS_WITH_INFO counts as success, so a driver warning never makes a step fail.
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

SQLCHAR* Chars(const std::string& text)
{
    // Const is cast away only to match the ODBC parameter type; connect passes each length
    // separately.
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str()));
}

}  // namespace

CDBconnection::CDBconnection()
    : m_env(SQL_NULL_HENV), m_lastRc(0), m_dbc(SQL_NULL_HDBC), m_sqlState{}, m_nativeError(0),
      m_message{}, m_messageLength(0), m_connected(false)
{
}

CDBconnection::~CDBconnection()
{
    if (m_dbc != SQL_NULL_HDBC && m_connected) {
        m_lastRc = SQLDisconnect(m_dbc);
        // An open transaction can make SQLDisconnect fail, so a failed disconnect is retried once
        // after a commit.
        if (m_lastRc == SQL_ERROR) {
            SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT);
            m_lastRc = SQLDisconnect(m_dbc);
        }
    }
    release();
}

void CDBconnection::release()
{
    FreeOdbcHandles(m_dbc, m_env);
    m_connected = false;
}

int32_t CDBconnection::setDsn(const char* dsn)
{
    if (dsn == nullptr)
        return -1;
    m_dsn = dsn;
    return 0;
}

int32_t CDBconnection::setUser(const char* user)
{
    if (user == nullptr)
        return -1;
    m_user = user;
    return 0;
}

int32_t CDBconnection::setPassword(const char* password)
{
    if (password == nullptr)
        return -1;
    m_password = password;
    return 0;
}

int32_t CDBconnection::connect()
{
    release();
    // An unset text is refused only after the old handles are freed, so a failed call always
    // leaves no connection.
    if (!m_dsn || !m_user || !m_password)
        return -1;

    m_lastRc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env);
    if (!Succeeded(m_lastRc)) {
        m_env = SQL_NULL_HENV;
        return -1;
    }
    m_lastRc = SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(SQL_OV_ODBC3)), 0);
    if (!Succeeded(m_lastRc)) {
        release();
        return -1;
    }
    m_lastRc = SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc);
    if (!Succeeded(m_lastRc)) {
        m_dbc = SQL_NULL_HDBC;
        release();
        return -1;
    }
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(10)), 0);
    SQLSetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(10)), 0);

    m_lastRc = SQLConnect(m_dbc, Chars(*m_dsn), static_cast<SQLSMALLINT>(m_dsn->size()),
                          Chars(*m_user), static_cast<SQLSMALLINT>(m_user->size()),
                          Chars(*m_password), static_cast<SQLSMALLINT>(m_password->size()));
    if (Succeeded(m_lastRc)) {
        m_connected = true;
        return 0;
    }

    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    std::memset(m_sqlState, 0, sizeof(m_sqlState));
    std::memset(m_message, 0, sizeof(m_message));
    SQLGetDiagRec(SQL_HANDLE_DBC, m_dbc, 1, reinterpret_cast<SQLCHAR*>(m_sqlState), &native,
                  reinterpret_cast<SQLCHAR*>(m_message), sizeof(m_message), &length);
    m_nativeError = native;
    m_messageLength = length;
    release();
    return -1;
}

#include "CDsnCredentials.h"

#include <odbcinst.h>

namespace {

/// The value of a key in the data source's section, empty when absent.
std::string ProfileValue(const std::string& dsn, const char* key)
{
    char value[512] = {};
    const int length = SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof(value), "odbc.ini");
    return length > 0 ? std::string(value) : std::string();
}

std::string FirstOf(const std::string& dsn, const char* key, const char* alternative)
{
    std::string value = ProfileValue(dsn, key);
    return value.empty() ? ProfileValue(dsn, alternative) : value;
}

/// A connect-string attribute value; braces keep ';', '=' and braces inside it.
std::string AttributeValue(const std::string& value)
{
    if (value.find_first_of(";={} ") == std::string::npos)
        return value;
    std::string braced = "{";
    for (const char c : value) {
        braced += c;
        if (c == '}')
            braced += '}';
    }
    return braced + "}";
}

}  // namespace

CDsnCredentials::CDsnCredentials(const std::string& dsn, const std::string& builtInUser,
                                 const std::string& builtInPassword)
    : m_dsn(dsn), m_user(builtInUser), m_password(builtInPassword), m_fromDsn(false)
{
    if (dsn.empty())
        return;
    // Both files, the user's first, as the driver manager reads them.
    SQLSetConfigMode(ODBC_BOTH_DSN);
    const std::string user = FirstOf(dsn, "UID", "Username");
    if (user.empty())
        return;
    m_user = user;
    m_password = FirstOf(dsn, "PWD", "Password");
    m_fromDsn = true;
}

std::string CDsnCredentials::connectString() const
{
    return "UID=" + AttributeValue(m_user) + ";PWD=" + AttributeValue(m_password) + ";DSN=" + m_dsn;
}

#pragma once
// The user and password to connect to an ODBC data source with: the UID and
// PWD of the data source's odbc.ini section when it names a user (Username
// and Password, the PostgreSQL driver's own keys, are read as well),
// otherwise the built-in pair the caller gives. A database server can then
// keep its own logins without a rebuilt program.
// Threads: a value; any thread.

#include <string>

class CDsnCredentials {
public:
    /// Reads the data source's section through the driver manager's
    /// configuration (ODBCINI, ODBCSYSINI, the user's and the system's files).
    CDsnCredentials(const std::string& dsn, const std::string& builtInUser, const std::string& builtInPassword);

    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    /// True when the pair came from the data source.
    bool fromDsn() const { return m_fromDsn; }

    /// "UID=<user>;PWD=<password>;DSN=<dsn>" for a driver-connect; a value
    /// with a separator or a brace in it is given in braces.
    std::string connectString() const;

private:
    std::string m_dsn;
    std::string m_user;
    std::string m_password;
    bool m_fromDsn;
};

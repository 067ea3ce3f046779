#pragma once
// The local token database tvsx.db, read through Qt's SQLite driver on the
// application's default connection: the source from which the token store
// builds a missing token file, and the tokens' descriptions.
// Thread affinity: one thread at a time (the token store's).

#include "TokenRecord.h"

#include <QtSql/QSqlDatabase>

#include <cstdint>
#include <map>
#include <string>

class CTokenDatabase {
public:
    using TokenMap = std::map<std::string, TokenRecord>;

    CTokenDatabase() = default;
    /// Closes the database and removes the connection when it added it.
    ~CTokenDatabase();
    CTokenDatabase(const CTokenDatabase&) = delete;
    CTokenDatabase& operator=(const CTokenDatabase&) = delete;

    /// Opens "C:\ProgramData\Torvane Hydro\tvsx\tvsx.db" read-only on the
    /// default connection (taken over when it exists); true when it is open.
    bool Open();
    bool IsOpen() const { return m_db.isOpen(); }

    /// Adds every token of the three value tables to `tokens` (floating, then
    /// integer, then text: a later table's entry replaces an earlier one),
    /// each with its language 3 description.
    void Load(TokenMap& tokens);
    /// Description of a token in a language; returns 0 or -1 and sets
    /// `status` alike.
    int32_t Description(const char* name, int32_t language, std::string& text, int32_t& status);

private:
    QSqlDatabase m_db;
    bool m_ownsConnection = false;
};

#pragma once
// Test helpers: a system database made by scripts/setup-database.sh and
// reached through the real unixODBC driver manager and the SQLite ODBC
// driver, plus direct SQLite access to read rows back. When
// tests/postgres/run-postgres-tests.sh runs the suites, "RIZIDO" is its
// PostgreSQL server instead (psql reads rows back); the broken data sources
// stay SQLite ones.

#include "CPostgresTestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

using Rows = std::vector<std::vector<std::string>>;

/// True when "RIZIDO" is the PostgreSQL server of this run.
inline bool OnPostgres()
{
    return dadutest::CPostgresTestServer::Active();
}

/// The text of a statement in the dialect of this run's database.
inline std::string Sql(const std::string& sqlite, const std::string& postgres)
{
    return OnPostgres() ? postgres : sqlite;
}

/// One system folder per test process (the driver manager may cache its ini
/// files), with the data source "RIZIDO" and a few broken ones:
/// "NOFILE" (database file missing), "NOPATH" (file in a missing folder) and
/// "EMPTYDB" (a file without tables). The process works inside the folder,
/// which also holds a copy of config/translate.bin.
class CSystemDb {
public:
    static CSystemDb& Instance()
    {
        static CSystemDb instance;
        return instance;
    }

    const std::string& Dir() const { return m_dir.Path(); }
    std::string DbPath() const { return m_dir.Join("db/rizido.sqlite"); }

    /// Puts the freshly seeded database back in place.
    void Reset()
    {
        std::string error;
        if (OnPostgres() && !dadutest::CPostgresTestServer::Reset(error))
            ADD_FAILURE() << "cannot reset the PostgreSQL tables: " << error;
        std::filesystem::copy_file(m_dir.Join("pristine.sqlite"), DbPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::error_code ignored;
        std::filesystem::remove(m_dir.Join("db/empty.sqlite"), ignored);
        std::filesystem::copy_file(m_dir.Join("empty.sqlite"), m_dir.Join("db/empty.sqlite"), ignored);
    }

    /// Runs SQL directly on the database file; fails the test on error.
    Rows Query(const std::string& sql) const
    {
        Rows rows;
        if (OnPostgres()) {
            std::string error;
            if (!dadutest::CPostgresTestServer::Query(sql, rows, error))
                ADD_FAILURE() << "SQL failed: " << sql << ": " << error;
            return rows;
        }
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(DbPath().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << DbPath();
            sqlite3_close(db);
            return rows;
        }
        sqlite3_busy_timeout(db, 10000);
        const char* tail = sql.c_str();
        while (tail && *tail) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) {
                ADD_FAILURE() << "SQL failed: " << sql << ": " << sqlite3_errmsg(db);
                break;
            }
            if (stmt == nullptr)
                break;
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                std::vector<std::string> row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                    row.emplace_back(bytes ? std::string(bytes, sqlite3_column_bytes(stmt, i)) : std::string());
                }
                rows.push_back(row);
            }
            if (rc != SQLITE_DONE)
                ADD_FAILURE() << "SQL failed: " << sql << ": " << sqlite3_errmsg(db);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

private:
    CSystemDb() : m_dir("dadu-sysdb")
    {
        const std::string script = std::string(DADU_SOURCE_DIR) + "/scripts/setup-database.sh";
        const std::string command = "'" + script + "' '" + m_dir.Path() + "' > /dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("setup-database.sh failed");
        std::filesystem::copy_file(DbPath(), m_dir.Join("pristine.sqlite"));
        sqlite3* empty = nullptr;
        sqlite3_open(m_dir.Join("empty.sqlite").c_str(), &empty);
        sqlite3_exec(empty, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
        sqlite3_close(empty);

        std::string ini = OnPostgres() ? dadutest::CPostgresTestServer::DsnSection()
                                       : dadutest::ReadFile(m_dir.Join("odbc/odbc.ini"));
        if (ini.empty())
            throw std::runtime_error("no [RIZIDO] data source");
        ini += "\n[NOFILE]\nDriver=SQLite3\nDatabase=" + m_dir.Join("db/missing.sqlite") + "\nNoCreat=1\n";
        ini += "\n[NOPATH]\nDriver=SQLite3\nDatabase=" + m_dir.Join("no-such-folder/x.sqlite") + "\n";
        ini += "\n[EMPTYDB]\nDriver=SQLite3\nDatabase=" + m_dir.Join("db/empty.sqlite") + "\nNoCreat=1\n";
        // Data sources that carry their own credentials.
        ini += "\n[WITHUID]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nUID=surveyor\nPWD=p;w{x}\n";
        ini += "\n[WITHUSERNAME]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nUsername=logger\nPassword=secret\n";
        ini += "\n[PWDONLY]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nPWD=alone\n";
        dadutest::WriteFile(m_dir.Join("odbc/odbc.ini"), ini);
        setenv("ODBCSYSINI", m_dir.Join("odbc").c_str(), 1);
        setenv("ODBCINI", m_dir.Join("odbc/odbc.ini").c_str(), 1);

        std::filesystem::copy_file(std::string(DADU_SOURCE_DIR) + "/config/translate.bin",
                                   m_dir.Join("translate.bin"));
        if (chdir(m_dir.Path().c_str()) != 0)
            throw std::runtime_error("cannot enter " + m_dir.Path());
    }

    dadutest::CTempDir m_dir;
};

/// Base fixture: a fresh database and a scratch VSX_ROOT whose c:\Temp
/// receives the debug files.
class SystemDbTest : public ::testing::Test {
protected:
    SystemDbTest() : m_root("dadu-vsxroot"), m_env("VSX_ROOT", m_root.Path().c_str())
    {
        CSystemDb::Instance().Reset();
        std::filesystem::create_directories(m_root.Join("c/Temp"));
    }

    Rows Query(const std::string& sql) const { return CSystemDb::Instance().Query(sql); }
    /// Native path of debug file slot n for an object name.
    std::string DebugFile(const std::string& name, int slot) const
    {
        return m_root.Join("c/Temp/db_" + name + "_" + std::to_string(slot) + ".txt");
    }
    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

    dadutest::CTempDir m_root;
    dadutest::CScopedEnv m_env;
};

}  // namespace dbtest

#pragma once
// Test helpers: a system database in a prepared system, reached through the
// real unixODBC driver manager and the SQLite ODBC driver, plus direct
// SQLite access to read rows back. When
// tests/postgres/run-postgres-tests.sh runs the suites, "RIZIDO" is its
// PostgreSQL server instead (psql reads rows back); the broken data sources
// stay SQLite ones.

#include "CPostgresTestServer.h"
#include "CPreparedSystem.h"
#include "CSqliteFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

using Rows = dadutest::SqlRows;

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
/// "EMPTYDB" (a file without tables). The process works in the system's
/// working directory, which holds config/translate.bin.
class CSystemDb {
public:
    static CSystemDb& Instance()
    {
        static CSystemDb instance;
        return instance;
    }

    const std::string& Dir() const { return m_system.Path(); }
    std::string DbPath() const { return m_system.DatabaseFile(); }

    /// Puts the freshly seeded database back in place.
    void Reset()
    {
        std::string error;
        if (OnPostgres() && !dadutest::CPostgresTestServer::Reset(error))
            ADD_FAILURE() << "cannot reset the PostgreSQL tables: " << error;
        std::filesystem::copy_file(m_system.Join("pristine.sqlite"), DbPath(),
                                   std::filesystem::copy_options::overwrite_existing);
        std::error_code ignored;
        std::filesystem::remove(m_system.Join("db/empty.sqlite"), ignored);
        std::filesystem::copy_file(m_system.Join("empty.sqlite"), m_system.Join("db/empty.sqlite"), ignored);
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
        std::string error;
        if (!dadutest::RunSql(DbPath(), sql, rows, error))
            ADD_FAILURE() << "SQL failed: " << sql << ": " << error;
        return rows;
    }

private:
    CSystemDb() : m_system("dadu-sysdb")
    {
        if (!m_system.Ready())
            throw std::runtime_error("setup-system.sh failed:\n" + m_system.SetupLog());
        std::filesystem::copy_file(DbPath(), m_system.Join("pristine.sqlite"));
        if (!dadutest::CSqliteFile(m_system.Join("empty.sqlite"), dadutest::CSqliteFile::Mode::Create)
                 .Run("PRAGMA user_version=1"))
            throw std::runtime_error("cannot make empty.sqlite");

        std::string ini = OnPostgres() ? dadutest::CPostgresTestServer::DsnSection()
                                       : dadutest::ReadFile(m_system.Join("odbc/odbc.ini"));
        if (ini.empty())
            throw std::runtime_error("no [RIZIDO] data source");
        ini += "\n[NOFILE]\nDriver=SQLite3\nDatabase=" + m_system.Join("db/missing.sqlite") + "\nNoCreat=1\n";
        ini += "\n[NOPATH]\nDriver=SQLite3\nDatabase=" + m_system.Join("no-such-folder/x.sqlite") + "\n";
        ini += "\n[EMPTYDB]\nDriver=SQLite3\nDatabase=" + m_system.Join("db/empty.sqlite") + "\nNoCreat=1\n";
        // Data sources that carry their own credentials.
        ini += "\n[WITHUID]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nUID=surveyor\nPWD=p;w{x}\n";
        ini += "\n[WITHUSERNAME]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nUsername=logger\nPassword=secret\n";
        ini += "\n[PWDONLY]\nDriver=SQLite3\nDatabase=" + DbPath() + "\nPWD=alone\n";
        dadutest::WriteFile(m_system.Join("odbc/odbc.ini"), ini);
        if (!m_system.Enter())
            throw std::runtime_error("cannot enter " + m_system.WorkDir());
    }

    dadutest::CPreparedSystem m_system;
};

/// Base fixture: a fresh database and a scratch VSX_ROOT whose c:\Temp
/// receives the debug files.
class SystemDbTest : public ::testing::Test {
protected:
    SystemDbTest() : m_root("dadu-vsxroot"), m_env("VSX_ROOT", m_root.Path().c_str())
    {
        m_systemDb.Reset();
        std::filesystem::create_directories(m_root.Join("c/Temp"));
    }

    Rows Query(const std::string& sql) const { return CSystemDb::Instance().Query(sql); }
    /// Native path of debug file slot n for an object name.
    std::string DebugFile(const std::string& name, int slot) const
    {
        return m_root.Join("c/Temp/db_" + name + "_" + std::to_string(slot) + ".txt");
    }
    bool Exists(const std::string& path) const { return std::filesystem::exists(path); }

    // Made before the scratch root is set: entering the system sets VSX_ROOT,
    // which each test then points at a root of its own.
    CSystemDb& m_systemDb = CSystemDb::Instance();
    dadutest::CTempDir m_root;
    dadutest::CScopedEnv m_env;
};

}  // namespace dbtest

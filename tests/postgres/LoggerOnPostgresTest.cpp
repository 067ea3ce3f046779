// The real logger process with its system database on the PostgreSQL
// server of tests/postgres/run-postgres-tests.sh: the messages it raises
// land on the server, not in the embedded SQLite file.

#include "CLoggerProcess.h"
#include "CLoggerProcessTest.h"
#include "CPostgresTestServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using dadutest::CPostgresTestServer;
using namespace std::chrono_literals;

class LoggerOnPostgresTest : public CLoggerProcessTest {
protected:
    void SetUp() override
    {
        if (!CPostgresTestServer::Active())
            GTEST_SKIP() << "runs under tests/postgres/run-postgres-tests.sh only";
        CLoggerProcessTest::SetUp();
        std::string error;
        ASSERT_TRUE(CPostgresTestServer::Reset(error)) << error;
        // The system's data source RIZIDO now names the server.
        ASSERT_TRUE(dadutest::WriteFile(m_logger.SystemDir() + "/odbc/odbc.ini", CPostgresTestServer::DsnSection()));
    }

    /// One text value of a query on the server, empty when there is no row.
    std::string Value(const std::string& sql)
    {
        CPostgresTestServer::Rows rows;
        std::string error;
        EXPECT_TRUE(CPostgresTestServer::Query(sql, rows, error)) << sql << ": " << error;
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }

    int Count(int number)
    {
        const std::string count = Value("SELECT count(*) FROM arrivedMessages WHERE number = " + std::to_string(number));
        return count.empty() ? -1 : std::stoi(count);
    }
};

}  // namespace

TEST_F(LoggerOnPostgresTest, NoDataAndUnopenableLogFileMessagesLandOnTheServer)
{
    // A 2-second input check, and a file where the log directory must be.
    ASSERT_TRUE(m_logger.SetToken("RUNT_PARAM_THB_MAX_WAIT_TIME", "2"));
    const std::string folder = m_logger.DefaultLogDir();
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_TRUE(dadutest::WriteFile(folder, "not a directory"));
    ASSERT_NO_FATAL_FAILURE(StartReady());

    EXPECT_TRUE(dadutest::WaitFor([&] { return Count(1454) >= 1; }, 35s)) << "rows for 1454: " << Count(1454);

    ASSERT_TRUE(m_logger.SendData(Datagram(0, 100)));
    ASSERT_TRUE(m_logger.WaitStderrCount("Job: JobNoLogFile", 1));
    EXPECT_TRUE(dadutest::WaitFor([&] { return Count(1450) == 1; })) << "rows for 1450: " << Count(1450);
    const std::string text =
        Value("SELECT s.mess FROM arrivedMessages a JOIN arrivedMessagesString s ON a.dateYYYYMMDD = "
              "s.dateYYYYMMDD AND a.millisecSinceMidnight = s.millisecSinceMidnight WHERE a.number = 1450");
    EXPECT_EQ(0u, text.find("THB logfil C:\\vsxdata\\common\\thbinary\\THBinary")) << text;
    const std::string tail = " kan ikke \xE5" "bnes";
    EXPECT_TRUE(text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << text;

    EXPECT_EQ(m_logger.ArrivedMessageCount(1454), 0) << "the embedded database got the row";
    const auto status = m_logger.Terminate();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
}

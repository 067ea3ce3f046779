// Credentials of a data source: its own UID and PWD (or the PostgreSQL
// driver's Username and Password) replace the built-in pair.

#include "CDBoperations.h"
#include "CDsnCredentials.h"
#include "SystemDbFixture.h"

using dbtest::SystemDbTest;

namespace {

struct CredentialCase {
    const char* dsn;
    const char* user;
    const char* password;
    bool fromDsn;
    const char* connectString;
};

void PrintTo(const CredentialCase& c, std::ostream* os)
{
    *os << c.dsn;
}

class CredentialTest : public SystemDbTest, public testing::WithParamInterface<CredentialCase> {};

}  // namespace

TEST_P(CredentialTest, ComeFromTheDataSourceWhenItNamesAUser)
{
    const CredentialCase& c = GetParam();
    const CDsnCredentials credentials(c.dsn, "diugxdk", "kestro5");
    EXPECT_EQ(c.user, credentials.user());
    EXPECT_EQ(c.password, credentials.password());
    EXPECT_EQ(c.fromDsn, credentials.fromDsn());
    EXPECT_EQ(c.connectString, credentials.connectString());
}

INSTANTIATE_TEST_SUITE_P(
    Dsn, CredentialTest,
    testing::Values(
        CredentialCase{"WITHUID", "surveyor", "p;w{x}", true, "UID=surveyor;PWD={p;w{x}}};DSN=WITHUID"},
        CredentialCase{"WITHUSERNAME", "logger", "secret", true, "UID=logger;PWD=secret;DSN=WITHUSERNAME"},
        CredentialCase{"PWDONLY", "diugxdk", "kestro5", false, "UID=diugxdk;PWD=kestro5;DSN=PWDONLY"},
        CredentialCase{"NOSUCHDSN", "diugxdk", "kestro5", false, "UID=diugxdk;PWD=kestro5;DSN=NOSUCHDSN"}));

TEST_F(SystemDbTest, DataSourceWithItsOwnUserConnects)
{
    // The SQLite driver ignores the login; the connect and a query must
    // still pass with the data source's pair.
    CDBoperations db("DbTest");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, db.connect("WITHUID", "diugxdk", "kestro5", nullptr));
    testing::internal::GetCapturedStderr();
    uint32_t pid = 9;
    EXPECT_EQ(0, db.getProcessId("nobody", pid));
    EXPECT_EQ(0u, pid);
}

TEST_F(SystemDbTest, ServerLoginComesFromTheDataSource)
{
    if (!dbtest::OnPostgres())
        GTEST_SKIP() << "needs the PostgreSQL server of tests/postgres/run-postgres-tests.sh";
    // The server has no login for the built-in pair.
    CDBoperations builtIn("DbTest");
    EXPECT_EQ(-1, builtIn.connect("RIZIDO_BUILTIN", "diugxdk", "kestro5", nullptr));
    CDBoperations own("DbTest");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, own.connect("RIZIDO", "diugxdk", "kestro5", nullptr));
    testing::internal::GetCapturedStderr();
}

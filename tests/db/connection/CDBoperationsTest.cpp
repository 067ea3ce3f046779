// The database layer against a real SQLite file through unixODBC.

#include "CDBoperations.h"
#include "SystemDbFixture.h"

#include <cstring>
#include <memory>

using dbtest::SystemDbTest;

namespace {

// The statement getCorvalenParam runs, with %s for the user's name. The tests format it here to
// build the debug lines they expect.
const char* const kCorvalenStatement =
    "SELECT logging_enabled, logging_selected, dir_value_enabled, dir_value, file_value, browse_enabled, "
    "browse_selected, line_interval_value_enabled, line_interval_value, apply_enabled, apply_selected FROM "
    "corvalen_param, users WHERE users.name = '%s' AND users.id = corvalen_param.id ";

std::string CorvalenStatement(const std::string& user)
{
    // snprintf cuts off anything longer than 1007 characters; the names used here fit easily.
    char text[1008];
    std::snprintf(text, sizeof(text), kCorvalenStatement, user.c_str());
    return text;
}

// Connects in SetUp while capturing stderr, so each test can check the console lines. The ASSERT
// stops the test when the connection fails. The name "DbTest" names the object's debug files.
class ConnectedTest : public SystemDbTest {
protected:
    void SetUp() override
    {
        testing::internal::CaptureStderr();
        // A null new name keeps the name given to the constructor.
        m_connectResult = m_db.connect("RIZIDO", "diugxdk", "kestro5", nullptr);
        m_console = testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, m_connectResult) << m_console;
    }

    CDBoperations m_db{"DbTest"};
    int32_t m_connectResult = -1;
    std::string m_console;
};

}  // namespace

TEST_F(ConnectedTest, ConnectHoldsTheDatabaseFileAndReadsTheVersion)
{
    const std::string path = dbtest::CSystemDb::Instance().DbPath();
    EXPECT_TRUE(m_db.isConnected());
    if (dbtest::OnPostgres()) {
        // The server's driver reports the database's name, which names no file here.
        EXPECT_FALSE(m_db.hasSqliteHandle());
        // A find result of 0 means the console starts with this line.
        EXPECT_EQ(0u, m_console.find("SQLite specific, DbTest: Can't open database rizido: ")) << m_console;
    } else {
        EXPECT_TRUE(m_db.hasSqliteHandle());
        EXPECT_EQ("SQLite specific, DbTest: Opened database " + path + " successfully\n"
                  "SQLite specific, DbTest: Setting timeout 10000ms for database " + path + "\n",
                  m_console);
    }

    uint32_t version = 0;
    char* name = nullptr;
    ASSERT_EQ(0, m_db.getVersion(version, name));
    // Takes ownership of the name, which this file frees with delete[].
    std::unique_ptr<char[]> owned(name);
    EXPECT_EQ(1u, version);
    EXPECT_STREQ("VSX 1.0", name);
    // Debug slot 0 is created only when something fails.
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0))) << "no failure, no debug file";
}

// The new name is cut to 31 characters, and the console line already uses it, so the rename
// happens before the database is opened.
TEST_F(SystemDbTest, ConnectGivesTheObjectItsNewName)
{
    CDBoperations db("Before");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, db.connect("RIZIDO", "diugxdk", "kestro5", "AfterAVeryLongNameThatIsCutAt31Characters"));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_STREQ("AfterAVeryLongNameThatIsCutAt31", db.name());
    // Sql chooses between the SQLite text and the other server's text.
    EXPECT_NE(std::string::npos, console.find("SQLite specific, AfterAVeryLongNameThatIsCutAt31: " +
                                              dbtest::Sql("Opened", "Can't open")))
        << console;
}

// With no row in vsx_version, getVersion returns -1 and leaves both outputs as they were: version
// stays 7 and name stays null.
TEST_F(SystemDbTest, VersionWithoutRowIsMinusOne)
{
    Query("DELETE FROM vsx_version");
    CDBoperations db("DbTest");
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, db.connect("RIZIDO", "diugxdk", "kestro5", nullptr));
    testing::internal::GetCapturedStderr();
    uint32_t version = 7;
    char* name = nullptr;
    EXPECT_EQ(-1, db.getVersion(version, name));
    EXPECT_EQ(7u, version);
    EXPECT_EQ(nullptr, name);
}

struct FailedConnectCase {
    const char* dsn;
    const char* user;
};

void PrintTo(const FailedConnectCase& c, std::ostream* os)
{
    *os << (c.dsn ? c.dsn : "(null)") << "/" << (c.user ? c.user : "(null)");
}

class FailedConnectTest : public SystemDbTest, public testing::WithParamInterface<FailedConnectCase> {};

// A failed connect returns -1 and prints nothing. getVersion then fails without writing a line,
// while getProcessId writes a 506 (-2) line. The "100%s" in that line shows the name is copied as
// text, not used as a format.
TEST_P(FailedConnectTest, LeavesAnUnconnectedObjectWhoseQueriesFailAt506)
{
    CDBoperations db("DbTest");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, db.connect(GetParam().dsn, GetParam().user, "kestro5", nullptr));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", console) << "a failed connect prints nothing";
    EXPECT_FALSE(db.hasSqliteHandle());

    uint32_t version = 0;
    char* name = nullptr;
    EXPECT_EQ(-1, db.getVersion(version, name));
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0))) << "the version query writes no line";

    uint32_t pid = 5;
    EXPECT_EQ(-1, db.getProcessId("100%s", pid));
    EXPECT_EQ("506 (-2): select pid from process where processname = '100%s'\n",
              dadutest::ReadFile(DebugFile("DbTest", 0)));
}

// Three DSNs that do not connect, plus a null user on the working DSN.
INSTANTIATE_TEST_SUITE_P(Dsn, FailedConnectTest,
                         testing::Values(FailedConnectCase{"NOSUCHDSN", "diugxdk"},
                                         FailedConnectCase{"NOFILE", "diugxdk"},
                                         FailedConnectCase{"NOPATH", "diugxdk"},
                                         FailedConnectCase{"RIZIDO", nullptr}));

// Connecting to a database with no tables fails at the messages query for lang 3, which writes a
// 505 (-1) line and nothing to the console.
TEST_F(SystemDbTest, DatabaseWithoutTablesFailsThePreloadWithA505Line)
{
    CDBoperations db("DbTest");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, db.connect("EMPTYDB", "diugxdk", "kestro5", nullptr));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ("505 (-1): SELECT number FROM messages WHERE lang=3 ORDER BY number\n",
              dadutest::ReadFile(DebugFile("DbTest", 0)));
}

// Slots 0 to 4 exist and slot 5 does not, so the object writes to 5 and removes 6 while 7 and 0
// stay. Both failed lookups are appended to the same slot. The path the object reports keeps the
// c:\Temp\db_<name>_<slot>.txt form.
TEST_F(SystemDbTest, DebugRingTakesTheFirstMissingSlotAndClearsTheNext)
{
    for (int slot : {0, 1, 2, 3, 4, 6, 7})
        dadutest::WriteFile(DebugFile("Ring", slot), "old\n");
    CDBoperations db("Ring");
    uint32_t pid = 0;
    db.getProcessId("x", pid);
    db.getProcessId("y", pid);
    EXPECT_EQ("506 (-2): select pid from process where processname = 'x'\n"
              "506 (-2): select pid from process where processname = 'y'\n",
              dadutest::ReadFile(DebugFile("Ring", 5)));
    EXPECT_FALSE(Exists(DebugFile("Ring", 6)));
    EXPECT_EQ("old\n", dadutest::ReadFile(DebugFile("Ring", 7)));
    EXPECT_EQ("old\n", dadutest::ReadFile(DebugFile("Ring", 0)));
    EXPECT_STREQ("c:\\Temp\\db_Ring_5.txt", db.debugFilePath());
}

// With all 40 slots present, slot 0 is reused and slot 1 is cleared, while 2 to 39 stay.
// writeDebug writes "100%" exactly as given.
TEST_F(SystemDbTest, DebugRingWithAllSlotsTakenRestartsAtSlotZero)
{
    for (int slot = 0; slot < 40; ++slot)
        dadutest::WriteFile(DebugFile("Ring", slot), "old\n");
    CDBoperations db("Ring");
    db.writeDebug("text 100% as is\n");
    EXPECT_EQ("text 100% as is\n", dadutest::ReadFile(DebugFile("Ring", 0)));
    EXPECT_FALSE(Exists(DebugFile("Ring", 1)));
    EXPECT_TRUE(Exists(DebugFile("Ring", 2)));
    EXPECT_TRUE(Exists(DebugFile("Ring", 39)));
}

TEST_F(SystemDbTest, DebugLinesAreDroppedWhenTheFolderIsMissing)
{
    // Without the folder, writeDebug still returns 0 and does not create the folder.
    std::filesystem::remove_all(m_root.Join("c"));
    CDBoperations db("Gone");
    EXPECT_EQ(0, db.writeDebug("line\n"));
    EXPECT_FALSE(Exists(m_root.Join("c")));
}

// Value id 300 is in both the integer table and the float table, and the float is returned. Id 999
// is in no value table, so getToken returns 0 and leaves type at 42. A 350-character text comes
// back cut to 299 characters. getTokenInt gives 0 for a missing value, a missing token and
// THB_FILE.
TEST_F(ConnectedTest, TypedTokenQuery)
{
    Query("INSERT INTO integer_values VALUES (300, 7);"
          "INSERT INTO float_values VALUES (300, 2.5);"
          "INSERT INTO token_value VALUES ('BOTH_TABLES', 300, 0);"
          "INSERT INTO token_value VALUES ('NO_VALUE', 999, 0);"
          "INSERT INTO varchar_values VALUES (301, " + dbtest::Sql("printf('%.350c', 'x')", "repeat('x', 350)") + ");"
          "INSERT INTO token_value VALUES ('LONG_TEXT', 301, 0);");

    TokenValue value;
    // The query compares the token with upper() of the given name, so a lower-case name matches.
    ASSERT_EQ(0, m_db.getToken("thb_dataport", value)) << "lower-case name finds the upper-case row";
    EXPECT_EQ(TokenValue::TypeInteger, value.type);
    EXPECT_EQ(3021, value.value.intValue);

    ASSERT_EQ(0, m_db.getToken("THB_CORR_DIR", value));
    EXPECT_EQ(TokenValue::TypeText, value.type);
    EXPECT_STREQ("C:\\vsxdata\\common\\thbinary", value.value.textValue);

    ASSERT_EQ(0, m_db.getToken("BOTH_TABLES", value));
    EXPECT_EQ(TokenValue::TypeFloat, value.type) << "float wins over integer";
    EXPECT_DOUBLE_EQ(2.5, value.value.floatValue);

    ASSERT_EQ(0, m_db.getToken("LONG_TEXT", value));
    EXPECT_EQ(TokenValue::TypeText, value.type);
    EXPECT_EQ(std::string(299, 'x'), value.value.textValue);

    TokenValue untouched;
    untouched.type = 42;
    ASSERT_EQ(0, m_db.getToken("NO_VALUE", untouched));
    EXPECT_EQ(42, untouched.type);

    EXPECT_EQ(-1, m_db.getToken("NO_SUCH_TOKEN", value));

    EXPECT_EQ(3021, m_db.getTokenInt("THB_DATAPORT"));
    EXPECT_EQ(0, m_db.getTokenInt("NO_VALUE"));
    EXPECT_EQ(0, m_db.getTokenInt("NO_SUCH_TOKEN"));
    EXPECT_EQ(0, m_db.getTokenInt("THB_FILE"));
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0))) << "a missing token is no failure";
}

// The rows are stored with doubled quotes in the SQL. A plain apostrophe in the name passed to the
// getters still finds them, and "o'brien" matches O'BRIEN through upper().
TEST_F(ConnectedTest, QuotedNamesAreMatchedAsGiven)
{
    Query("INSERT INTO integer_values VALUES (400, 11);"
          "INSERT INTO token_value VALUES ('O''BRIEN', 400, 0);"
          "INSERT INTO process VALUES ('it''s', 4711);"
          "INSERT INTO users VALUES (9, 'O''Neil');"
          "INSERT INTO corvalen_param (id, logging_selected, dir_value, line_interval_value) "
          "VALUES (9, 1, 'C:\\it''s', '15');");
    EXPECT_EQ(11, m_db.getTokenInt("o'brien"));
    uint32_t pid = 0;
    EXPECT_EQ(0, m_db.getProcessId("it's", pid));
    EXPECT_EQ(4711u, pid);
    CorvalenParam settings;
    ASSERT_EQ(0, m_db.getCorvalenParam("O'Neil", settings));
    EXPECT_STREQ("C:\\it's", settings.dir_value);
    EXPECT_STREQ("15", settings.line_interval_value);
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0)));
}

// A 500-character name makes the statement too long, so the call returns -1 and pid stays 3. The
// debug line starts with "Statement too long:" and holds only the start of the statement, under
// 430 characters.
TEST_F(ConnectedTest, OverlongNameIsRefused)
{
    uint32_t pid = 3;
    const std::string name(500, 'n');
    EXPECT_EQ(-1, m_db.getProcessId(name.c_str(), pid));
    EXPECT_EQ(3u, pid);
    const std::string line = dadutest::ReadFile(DebugFile("DbTest", 0));
    EXPECT_EQ(0u, line.rfind("Statement too long: select pid from process where processname = 'nnn", 0)) << line;
    EXPECT_LT(line.size(), 430u);
}

TEST_F(ConnectedTest, LoggingSettingsOfTheUser)
{
    CorvalenParam settings;
    // Reads the fixture's row for "TH user", whose file_value is empty.
    ASSERT_EQ(0, m_db.getCorvalenParam("TH user", settings));
    EXPECT_EQ(1u, settings.logging_selected);
    EXPECT_EQ(1u, settings.logging_enabled);
    EXPECT_STREQ("C:\\vsxdata\\common\\thbinary", settings.dir_value);
    EXPECT_STREQ("30", settings.line_interval_value);
    EXPECT_STREQ("", settings.file_value);
}

// With no row, the call returns -1 and leaves the output alone. Its line has the form "505:
// (SQL_NO_DATA):", which is not the "505 (-1)" form of a failed execution.
TEST_F(ConnectedTest, LoggingSettingsWithoutRowFailWithANoDataLine)
{
    CorvalenParam settings;
    std::strcpy(settings.dir_value, "kept");
    EXPECT_EQ(-1, m_db.getCorvalenParam("nobody", settings));
    EXPECT_STREQ("kept", settings.dir_value);
    EXPECT_EQ("505: (SQL_NO_DATA): " + CorvalenStatement("nobody") + "\n",
              dadutest::ReadFile(DebugFile("DbTest", 0)));
}

// An unknown process is not a failure: the call returns 0, sets pid to 0 and writes no line.
TEST_F(ConnectedTest, ProcessWithoutRowGivesPidZero)
{
    uint32_t pid = 77;
    EXPECT_EQ(0, m_db.getProcessId("NoSuchProcess", pid));
    EXPECT_EQ(0u, pid);
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0)));
}

// With the table dropped, execution fails and writes a 505 (-1) line with the statement.
TEST_F(ConnectedTest, FailedExecutionWritesStepAndReturnCode)
{
    Query("DROP TABLE process");
    uint32_t pid = 0;
    EXPECT_EQ(-1, m_db.getProcessId("x", pid));
    EXPECT_EQ("505 (-1): select pid from process where processname = 'x'\n",
              dadutest::ReadFile(DebugFile("DbTest", 0)));
}

namespace {

/// One query run on a database that lacks the table it reads.
struct FailedQueryCase {
    const char* name;
    const char* table;
    /// Runs the query; true when its result says it failed.
    bool (*run)(CDBoperations& db);
    std::string line;
};

void PrintTo(const FailedQueryCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each case checks both the -1 result and that the outputs were not changed. For MessageType, the
// type and logging outputs are set to 0 rather than left as they were.
const FailedQueryCase kFailedQueries[] = {
    {"Version", "vsx_version",
     [](CDBoperations& db) {
         uint32_t version = 0;
         char* name = nullptr;
         const bool failed = db.getVersion(version, name) == -1;
         // delete[] does not change the pointer, so a name that was set is freed and still fails
         // the null check.
         delete[] name;
         return failed && name == nullptr;
     },
     "505 (-1): SELECT current_version,current_versionname FROM vsx_version\n"},
    {"Token", "token_value",
     [](CDBoperations& db) {
         TokenValue value;
         value.type = 42;
         return db.getToken("THB_FILE", value) == -1 && value.type == 42;
     },
     "505 (-1): select value_id from token_value where token=upper('THB_FILE')\n"},
    {"LoggingSettings", "corvalen_param",
     [](CDBoperations& db) {
         CorvalenParam settings;
         settings.logging_selected = 9;
         return db.getCorvalenParam("TH user", settings) == -1 && settings.logging_selected == 9;
     },
     "505 (-1): " + CorvalenStatement("TH user") + "\n"},
    {"MessageText", "messages",
     [](CDBoperations& db) { return db.getMessageText(1450, 3) == nullptr; },
     "505 (-1): select mess from messages where lang = 3 and number = 1450\n"},
    {"MessageType", "messages",
     [](CDBoperations& db) {
         uint32_t type = 5;
         uint32_t logging = 5;
         return db.getMessageTypeRow(1450, type, logging) == -1 && type == 0 && logging == 0;
     },
     "505 (-1): select type,typeLogging from messages where number = 1450\n"},
};

class FailedQueryTest : public ConnectedTest, public testing::WithParamInterface<FailedQueryCase> {};

}  // namespace

TEST_P(FailedQueryTest, WritesItsExecutionLineAndLeavesTheOutputs)
{
    // Drops the table this case reads, so only that query fails.
    Query(std::string("DROP TABLE ") + GetParam().table);
    EXPECT_TRUE(GetParam().run(m_db));
    EXPECT_EQ(GetParam().line, dadutest::ReadFile(DebugFile("DbTest", 0)));
}

INSTANTIATE_TEST_SUITE_P(Query, FailedQueryTest, testing::ValuesIn(kFailedQueries),
                         [](const testing::TestParamInfo<FailedQueryCase>& info) { return info.param.name; });

// Without a connection, every query fails. The version query writes nothing, and each of the
// others writes one 506 (-2) line, in the order of kFailedQueries.
TEST_F(SystemDbTest, UnconnectedQueriesFailAtTheirAllocation)
{
    CDBoperations db("Unconnected");
    for (const FailedQueryCase& query : kFailedQueries)
        EXPECT_TRUE(query.run(db)) << query.name;
    // The version query needs a connection and writes nothing without one.
    EXPECT_EQ("506 (-2): select value_id from token_value where token=upper('THB_FILE')\n"
              "506 (-2): " + CorvalenStatement("TH user") + "\n"
              "506 (-2): select mess from messages where lang = 3 and number = 1450\n"
              "506 (-2): select type,typeLogging from messages where number = 1450\n",
              dadutest::ReadFile(DebugFile("Unconnected", 0)));
}

TEST_F(ConnectedTest, AValueTableThatCannotBeProbedIsPassedOverSilently)
{
    // Without float_values, getToken still finds the integer value and writes no line.
    Query("DROP TABLE float_values");
    TokenValue value;
    ASSERT_EQ(0, m_db.getToken("THB_DATAPORT", value));
    EXPECT_EQ(TokenValue::TypeInteger, value.type);
    EXPECT_EQ(3021, value.value.intValue);
    EXPECT_FALSE(Exists(DebugFile("DbTest", 0))) << "a failed probe writes no line";
}

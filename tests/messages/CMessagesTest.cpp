// The message service and the arrived-message repeat check on a real
// SQLite file through unixODBC.

#include "../db/connection/SystemDbFixture.h"
#include "CDBoperations.h"
#include "CMessageSender.h"
#include "CMessageFormat.h"
#include "CMessages.h"
#include "CUdpListener.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using dbtest::SystemDbTest;

namespace {

// Each test connects to the system database set up by SystemDbTest and points a fresh CMessages at
// it.
class MessagesTest : public SystemDbTest {
protected:
    void SetUp() override
    {
        // Console output from connect is captured and shown only if the connection fails.
        testing::internal::CaptureStderr();
        const int32_t result = m_db.connect("RIZIDO", "diugxdk", "kestro5", nullptr);
        const std::string console = testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, result) << console;
        // The service must be given the database only after connect succeeds, because every report
        // below writes through it.
        m_messages.setDatabase(&m_db);
    }

    // Most tests expect this debug file to be empty, meaning no database call logged an error.
    std::string DebugText() const { return dadutest::ReadFile(DebugFile("MsgTest", 0)); }

    CDBoperations m_db{"MsgTest"};
    CMessages m_messages;
};

// One report in a repeat-check case: hhmmss is the clock time, milliseconds the part within that
// second.
struct Step {
    int32_t number;
    int32_t hhmmss;
    int32_t milliseconds;
    const char* text;  ///< null: a report without text
    int32_t expected;  ///< stored time, or 0 when suppressed
};

struct RepeatCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const RepeatCase& c, std::ostream* os)
{
    *os << c.name;
}

// Parameterized over the cases below; PrintTo makes gtest show a case by its name.
class RepeatCheckTest : public MessagesTest, public testing::WithParamInterface<RepeatCase> {};

}  // namespace

TEST_P(RepeatCheckTest, StoresOrSuppresses)
{
    int stored = 0;
    for (const Step& step : GetParam().steps) {
        // A step without text is a number-only report: a single space goes in as its text,
        // together with the flag.
        const bool numberOnly = step.text == nullptr;
        EXPECT_EQ(step.expected, m_db.insertArrivedMessage(20240131, step.hhmmss, step.milliseconds, step.number,
                                                           numberOnly ? " " : step.text, numberOnly))
            << step.number << " at " << step.hhmmss << "." << step.milliseconds;
        // Only steps expected to be stored are counted, so the row count below must match the
        // number of stored steps exactly.
        if (step.expected != 0)
            ++stored;
    }
    const auto rows = Query("SELECT count(*) FROM arrivedMessages WHERE dateYYYYMMDD = 20240131");
    EXPECT_EQ(std::to_string(stored), rows.at(0).at(0));
    EXPECT_EQ("", DebugText());
}

// Stored times are milliseconds since midnight: 12:00:00.000 is 12·3600·1000 = 43200000. A repeat
// 9999 ms later is suppressed, while one exactly 10000 ms later is stored. A second report in the
// same millisecond is stored one millisecond later (36000005 → 36000006), except at 23:59:59.999,
// where both keep 86399999. A number with no message row is still checked for repeats.
INSTANTIATE_TEST_SUITE_P(
    Table, RepeatCheckTest,
    testing::Values(
        RepeatCase{"SameNumberWithin10s",
                   {{1454, 120000, 0, nullptr, 43200000},
                    {1454, 120009, 999, nullptr, 0},
                    {1454, 120010, 0, nullptr, 43210000}}},
        RepeatCase{"SameTextWithin10s",
                   {{1450, 120000, 0, "a.thb", 43200000}, {1450, 120005, 0, "a.thb", 0}}},
        RepeatCase{"DifferentTextWithin10s",
                   {{1450, 120000, 0, "a.thb", 43200000}, {1450, 120005, 0, "b.thb", 43205000}}},
        RepeatCase{"OldTextAgainAfterAWindowIsStored",
                   {{1450, 120000, 0, "a.thb", 43200000},
                    {1450, 120011, 0, "b.thb", 43211000},
                    {1450, 120012, 0, "a.thb", 43212000},
                    {1450, 120013, 0, "a.thb", 0}}},
        RepeatCase{"TwoNumbersInOneMillisecond",
                   {{1450, 100000, 5, "a.thb", 36000005}, {1451, 100000, 5, "", 36000006}}},
        RepeatCase{"LastMillisecondOfTheDay",
                   {{1450, 235959, 999, "a.thb", 86399999}, {1451, 235959, 999, "", 86399999}}},
        RepeatCase{"NumberWithoutMessageRow",
                   {{9999, 80000, 0, nullptr, 28800000}, {9999, 80001, 0, nullptr, 0}}}),
    [](const testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

TEST_F(MessagesTest, ReportStoresTheTranslatedTextWithItsQuote)
{
    // The path holds a single quote. The row must come back with the quote intact, so the insert
    // must quote it correctly in SQL.
    m_messages.report(1450, "C:\\vsx'data\\THBinary_1.thb");
    const auto rows = Query("SELECT a.number, s.lang, s.mess FROM arrivedMessages a JOIN arrivedMessagesString s "
                            "ON a.dateYYYYMMDD = s.dateYYYYMMDD AND a.millisecSinceMidnight = s.millisecSinceMidnight");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("1450", rows[0][0]);
    // Language 3 and the text come from the messages table, and the path fills the text's %s.
    EXPECT_EQ("3", rows[0][1]);
    // The literal is split after \xE5 because a hex escape would otherwise take in the following
    // "b", which is also a hex digit.
    EXPECT_EQ("THB logfil C:\\vsx'data\\THBinary_1.thb kan ikke \xE5" "bnes", rows[0][2]);
    EXPECT_EQ("", DebugText());
}

TEST_F(MessagesTest, StoredTextIsFilledOnlyWithTheConversionsTheReportSupplies)
{
    // A message text is data: one with more conversions than the report has
    // arguments, or with other conversions, must not read or write memory.
    const struct {
        const char* text;
        const char* stored;
    } cases[] = {
        {"%s", "C:\\x.thb"},
        {"%s %s", "C:\\x.thb %s"},
        {"%n", "%n"},
        {"100%", "100%"},
        {"%d", "%d"},
        {"%i %s", "%i C:\\x.thb"},
        {"%% of %s", "% of C:\\x.thb"},
        {"%5s %x %p %ls %.99999s", "%5s %x %p %ls %.99999s"},
        {"%s%s%s%s%s%s%s%s%n%n%n", "C:\\x.thb%s%s%s%s%s%s%s%n%n%n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Both tables are cleared for each case, so exactly one stored row is expected.
        Query("DELETE FROM arrivedMessages; DELETE FROM arrivedMessagesString;");
        Query(std::string("UPDATE messages SET mess = '") + c.text + "' WHERE number = 1450");
        // A fresh service caches nothing, so it reads the text just updated instead of an earlier
        // case's text.
        CMessages messages;  // no text cached yet
        messages.setDatabase(&m_db);
        messages.report(1450, "C:\\x.thb");
        const auto rows = Query("SELECT mess FROM arrivedMessagesString");
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(c.stored, rows[0][0]);
    }
}

TEST(CMessageFormat, NumbersAndTextsTakeOnlyTheirOwnConversions)
{
    using A = CMessageFormat::Argument;
    // The last argument is the length limit. Number arguments fill %d and %i, and Text arguments
    // fill %s.
    EXPECT_EQ(CMessageFormat::Format("%d of %s", {A::Number(-7), A::Text("x")}, 398), "-7 of x");
    // A conversion of the other kind stays as it is; the argument waits for its own.
    EXPECT_EQ(CMessageFormat::Format("%s of %d", {A::Number(7)}, 398), "%s of 7");
    // A lone "%" at the end is kept as it is.
    EXPECT_EQ(CMessageFormat::Format("%i%", {A::Number(42)}, 398), "42%");
    // A 500-character text is cut to the 398-character limit.
    EXPECT_EQ(CMessageFormat::Format("%s", {A::Text(std::string(500, 'a'))}, 398), std::string(398, 'a'));
    EXPECT_EQ(CMessageFormat::Format("", {A::Text("unused")}, 398), "");
}

TEST_F(MessagesTest, RepeatedReportNumberWritesOneRow)
{
    m_messages.reportNumber(1454);
    // The second call falls inside the repeat window and is suppressed. reportNumber never writes
    // a string row.
    m_messages.reportNumber(1454);
    EXPECT_EQ("1", Query("SELECT count(*) FROM arrivedMessages WHERE number = 1454").at(0).at(0));
    EXPECT_EQ("0", Query("SELECT count(*) FROM arrivedMessagesString").at(0).at(0));
}

TEST_F(MessagesTest, MessageWithoutRowStoresTheErrorText)
{
    // With no row for 9999, the stored text is the error text. The type is cached as (1, 1), and
    // the failed select goes to the debug file with SQL_NO_DATA.
    m_messages.report(9999);
    const auto rows = Query("SELECT mess FROM arrivedMessagesString");
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("**** Error retrieving message no: 9999 from database ****\r\n", rows[0][0]);
    EXPECT_EQ(std::make_pair(1u, 1u), m_messages.cachedType(9999));
    EXPECT_EQ("505: (SQL_NO_DATA): select type,typeLogging from messages where number = 9999\n", DebugText());
}

TEST_F(MessagesTest, MessageTextsByLanguage)
{
    // A Latin-1 byte: the server keeps it as the character and sends it back
    // as the byte in the data source's client encoding.
    Query("INSERT INTO messages VALUES (2000, 1, 1, 1, 'caf' || " + dbtest::Sql("CAST(X'E9' AS TEXT)", "chr(233)") +
          " || ' \\u00e6 \\u20AC.');");
    auto english = m_db.getMessageText(1451, 1);
    ASSERT_TRUE(english);
    EXPECT_STREQ("THB log file stream cannot be created", english.get());
    auto danish = m_db.getMessageText(1451, 3);
    ASSERT_TRUE(danish);
    EXPECT_STREQ("THB logfilstr\xF8m kan ikke oprettes", danish.get());
    auto converted = m_db.getMessageText(2000, 1);
    ASSERT_TRUE(converted);
    EXPECT_STREQ("caf\xC3\xA9 \xC3\xA6 .", converted.get()) << "Latin-1 byte and escape to UTF-8, large escape dropped";
}

TEST_F(MessagesTest, LongQuotedTextIsCutToFitTheStatement)
{
    // Every quote doubles when escaped, so 398 of them would overflow the statement. The stored
    // text is shorter but still made only of quotes, so no escape was split, and the call reports
    // success.
    const std::string text(398, '\'');
    EXPECT_EQ(0, m_db.insertArrivedMessageString(20240131, 1000, 3, text.c_str()));
    const auto rows = Query("SELECT mess FROM arrivedMessagesString");
    ASSERT_EQ(1u, rows.size());
    EXPECT_GT(rows[0][0].size(), 100u);
    EXPECT_EQ(std::string(rows[0][0].size(), '\''), rows[0][0]);
    EXPECT_EQ("", DebugText());
}

TEST_F(MessagesTest, MessageTypesFollowTheLoggingToken)
{
    // cachedType gives (type, typeLogging). getMessageType returns the first while the logging
    // status token is 0 and the second once it is 1, so 1450 goes from 2 to 3.
    m_messages.loadMessageTypes();
    EXPECT_EQ(3, m_messages.language());
    EXPECT_EQ(std::make_pair(2u, 3u), m_messages.cachedType(1450));
    EXPECT_EQ(std::make_pair(1u, 3u), m_messages.cachedType(1454));
    EXPECT_EQ(2u, m_messages.getMessageType(1450));
    Query("UPDATE integer_values SET value = 1 WHERE id = "
          "(SELECT value_id FROM token_value WHERE token = 'MAIN_W_LOGGING_STATUS_ON_OFF')");
    EXPECT_EQ(3u, m_messages.getMessageType(1450));
    EXPECT_EQ("", DebugText());
}

TEST_F(MessagesTest, FailedTypeLoadWritesFourLines)
{
    // Renaming the table makes the type query fail. The console must then show the statement, the
    // SQLSTATE for the database in use and a blank line, and the cache stays at (0, 0).
    Query("ALTER TABLE messages RENAME TO old_messages");
    testing::internal::CaptureStderr();
    m_messages.loadMessageTypes();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              console.find("\nselect number, type, typeLogging from messages where lang=1\n" +
                           dbtest::Sql("HY000", "42P01") + "\n\n"))
        << console;
    EXPECT_EQ(std::make_pair(0u, 0u), m_messages.cachedType(1450));
}

TEST_F(SystemDbTest, ReportWithoutConnectionStoresNoTextRow)
{
    // This object is never connected, so the arrivedMessages insert fails with -2, which is
    // logged. The string insert is then not tried at all.
    CDBoperations db("Offline");
    CMessages messages;
    messages.setDatabase(&db);
    messages.report(1453);
    const std::string debug = dadutest::ReadFile(DebugFile("Offline", 0));
    EXPECT_NE(std::string::npos,
              debug.find("506 (-2): INSERT INTO arrivedMessages(dateYYYYMMDD,millisecSinceMidnight,number) values ("))
        << debug;
    EXPECT_EQ(std::string::npos, debug.find("arrivedMessagesString")) << debug;
}

namespace {

class RecordingSender : public CMessageSender {
public:
    // Records each notification as exactly `length` bytes and reports success.
    bool sendText(const char* text, std::size_t length) override
    {
        sent.emplace_back(text, length);
        return true;
    }
    std::vector<std::string> sent;
};

}  // namespace

TEST(CMessagesNotify, GoesToTheSenderOrTheAddress)
{
    CMessages messages;
    RecordingSender sender;
    messages.setSender(&sender);
    // With a sender set, the 11-byte notification goes to the sender and not to any socket.
    messages.notifyNewMessage();
    ASSERT_EQ(1u, sender.sent.size());
    EXPECT_EQ("$THVSX,32\n\r", sender.sent[0]);

    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address = dadutest::Ipv4Address(INADDR_LOOPBACK, 0);
    // Binding to port 0 lets the system choose a port, which getsockname then reads back.
    ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    ASSERT_EQ(0, getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length));
    timeval timeout{30, 0};
    // The receive timeout makes a missing datagram fail the test after 30 s rather than block
    // forever.
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));

    CMessages addressed;
    // The notification address is given as "host:port".
    addressed.setNotificationAddress("127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
    addressed.notifyNewMessage();
    char buffer[64] = {};
    const ssize_t got = recv(receiver, buffer, sizeof(buffer), 0);
    close(receiver);
    ASSERT_EQ(11, got);
    EXPECT_EQ("$THVSX,32\n\r", std::string(buffer, 11));
}

TEST(CMessagesNotify, WithNeitherSenderNorAddressNothingIsSent)
{
    dadutest::CUdpListener receiver;
    ASSERT_TRUE(receiver.Bound());
    const std::string address = "127.0.0.1:" + std::to_string(receiver.Port());

    // An addressed service holds its socket and target after the first notification.
    CMessages messages;
    messages.setNotificationAddress(address);
    messages.notifyNewMessage();
    std::string got;
    ASSERT_TRUE(receiver.Receive(got));
    EXPECT_EQ("$THVSX,32\n\r", got);

    // Without a sender its address is emptied: the held socket stays unused.
    messages.setSender(nullptr);
    messages.notifyNewMessage();
    CMessages never;
    never.notifyNewMessage();

    // Loopback delivers in the order of sending: a marker sent now arrives
    // first unless one of the calls above sent something.
    const int marker = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(marker, 0);
    sockaddr_in target = dadutest::Ipv4Address(INADDR_LOOPBACK, receiver.Port());
    const ssize_t sent = sendto(marker, "marker", 6, 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
    close(marker);
    ASSERT_EQ(6, sent);
    ASSERT_TRUE(receiver.Receive(got));
    EXPECT_EQ("marker", got);
    // The zero wait only looks at what is already queued; after the marker, nothing else may have
    // arrived.
    EXPECT_FALSE(receiver.Receive(got, std::chrono::milliseconds(0))) << "also sent: " << got;
}

TEST_F(MessagesTest, TypeLoadReadsEveryBlockOfRows)
{
    // The recursive query adds 120 rows numbered 5001 to 5120, with type i and typeLogging i +
    // 1000.
    Query("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
          "INSERT INTO messages SELECT 5000 + i, 1, i, i + 1000, 'text' FROM n;");
    m_messages.loadMessageTypes();
    // The checked values sit on either side of 50 and 100 and include the last row, so rows at
    // every edge checked must have been loaded.
    for (int32_t i : {1, 50, 51, 100, 101, 120})
        EXPECT_EQ(std::make_pair(static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1000)),
                  m_messages.cachedType(5000 + i)) << i;
}

// Token reads: the JSON file is re-read at every read; wrong types, missing
// names and broken files give the defaults with their messages.

#include "CGetToken.h"
#include "CTokenFixture.h"

#include <filesystem>

namespace {

// Gives each test a store started on a file with one token of each type; messages from starting it
// are cleared, so every count below sees only the test's own calls.
class ReadTest : public CTokenFixture {
protected:
    /// A store started on a file with one token of each type.
    void StartStore()
    {
        // Type 2 is answered by getTokValueInt and type 3 by getTokValueStr; SCALE has type 1,
        // which the cases below show neither getter answers.
        WriteJson(JsonFile({JsonToken("THB_DATAPORT", 2, "\"3021\""),
                            JsonToken("THB_FILE", 3, "\"x.thb\""),
                            JsonToken("SCALE", 1, "\"0.25\"")}));
        m_store.reset(new CGetToken);
        ClearMessages();
    }
    std::unique_ptr<CGetToken> m_store;
};

TEST_F(ReadTest, WrongTypeOrUnknownNameIsReportedAsMissing)
{
    StartStore();
    struct Case {
        bool asInt;
        const char* name;
        const char* line;
    };
    // Each case asks a getter for a name it must not answer: the wrong type (THB_FILE as an
    // integer, THB_DATAPORT as a string), type 1, a lower-case spelling, which shows names match
    // case-sensitively, or a name not in the file.
    const Case cases[] = {
        {true, "THB_FILE", "getTokValueInt missing token THB_FILE\n"},
        {true, "SCALE", "getTokValueInt missing token SCALE\n"},
        {true, "thb_dataport", "getTokValueInt missing token thb_dataport\n"},
        {false, "THB_DATAPORT", "getTokValueStr missing token THB_DATAPORT\n"},
        {false, "thb_file", "getTokValueStr missing token thb_file\n"},
        {false, "NO_SUCH", "getTokValueStr missing token NO_SUCH\n"},
    };
    // Starts from the file's current contents, so the check inside the loop is that each miss
    // appends exactly one line and keeps the earlier lines.
    std::string expectedLines = dadutest::ReadFile(MissingPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so a count of 1 means this read's own warning.
        ClearMessages();
        if (c.asInt)
            EXPECT_EQ(0, m_store->getTokValueInt(c.name));
        else
            EXPECT_EQ("", m_store->getTokValueStr(c.name));
        EXPECT_EQ(1, Count(QtWarningMsg, std::string("CGetToken - Not found ") + c.name));
        expectedLines += c.line;
        EXPECT_EQ(expectedLines, dadutest::ReadFile(MissingPath()));
    }
    // Hits write nothing: after two good reads the file still holds exactly the six collected
    // lines.
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ("x.thb", m_store->getTokValueStr("THB_FILE"));
    EXPECT_EQ(expectedLines, dadutest::ReadFile(MissingPath()));
}

TEST_F(ReadTest, ReadMessagesInOrder)
{
    StartStore();
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    // The read takes the lock before reading the file and logs success last.
    const std::vector<QtMessage> expected = {
        {QtDebugMsg, "Get token THB_DATAPORT"},
        {QtDebugMsg, "File lock secured"},
        {QtDebugMsg, "Read json file"},
        {QtDebugMsg, "CGetToken - read OK"},
    };
    EXPECT_EQ(expected, Messages());
}

TEST_F(ReadTest, UnreadableFileGivesTheDefaultAndNoMissingLine)
{
    StartStore();
    std::filesystem::remove(JsonPath());
    // Both reads then fail to open the path: two "Couldn't open file." warnings but one "read
    // failed". A failed read is not a miss, so no missing-token line is written.
    std::filesystem::create_directory(JsonPath());  // exists, cannot be opened as a file
    EXPECT_EQ("", m_store->getTokValueStr("THB_FILE"));
    EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(2, Count(QtWarningMsg, "Couldn't open file."));
    EXPECT_EQ(1, Count(QtWarningMsg, "CGetToken - read failed"));
    EXPECT_EQ("", dadutest::ReadFile(MissingPath()));
}

TEST_F(ReadTest, FileThatIsNotAnObjectIsDeleted)
{
    // Valid JSON that is not an object, text that is not JSON, an empty file and a cut-off object.
    // The first read deletes the file, so the second read's only failure is the open, giving
    // exactly one "Couldn't open file." each time.
    for (const std::string& text : {std::string("[1, 2]"), std::string("not json"), std::string("\"text\""),
                                    std::string(""), std::string("{\"tokens\": [")}) {
        SCOPED_TRACE(text);
        StartStore();
        WriteJson(text);
        EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
        EXPECT_EQ(1, Count(QtWarningMsg, "CGetToken - isObject is false"));
        EXPECT_FALSE(std::filesystem::exists(JsonPath()));
        EXPECT_EQ("", m_store->getTokValueStr("THB_FILE"));
        EXPECT_EQ(1, Count(QtWarningMsg, "Couldn't open file."));
        // Dropped so the next text gets a fresh store on a freshly written file.
        m_store.reset();
    }
    EXPECT_EQ("", dadutest::ReadFile(MissingPath()));
}

TEST_F(ReadTest, ElementsAreReadLeniently)
{
    StartStore();
    WriteJson("{\"version\": \"1\", \"extra\": 5, \"tokens\": ["
              "{\"Name\": \"DUP\", \"Type\": 2, \"Value\": \"1\"},"
              "{\"Value\": \"2\", \"Type\": 2, \"Name\": \"DUP\", \"Unknown\": true},"
              "{\"Name\": \"NUMERIC\", \"Type\": 2, \"Value\": 5},"
              "{\"Name\": \"NOT_DECIMAL\", \"Type\": 2, \"Value\": \"0x10\"},"
              "{\"Name\": \"FRACTION\", \"Type\": 2, \"Value\": \"2.5\"},"
              "{\"Name\": \"TYPE_AS_TEXT\", \"Type\": \"2\", \"Value\": \"7\"},"
              "{\"Name\": \"OTHER_TYPE\", \"Type\": 9, \"Value\": \"7\"},"
              "{\"Name\": \"NO_VALUE\", \"Type\": 3},"
              "{}, 17, \"loose\"]}");
    struct Case {
        const char* name;
        int value;
    };
    // DUP gives 2: the later element wins, whatever its key order or extra keys. A numeric Value,
    // a hex string and a fraction all give 0, yet none is reported missing, so the name is found
    // and its value alone fails to convert.
    for (const Case& c : {Case{"DUP", 2}, Case{"NUMERIC", 0}, Case{"NOT_DECIMAL", 0}, Case{"FRACTION", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value, m_store->getTokValueInt(c.name));
        EXPECT_EQ(0, Count(QtWarningMsg, std::string("CGetToken - Not found ") + c.name));
    }
    // A type that is not a number, or a number the store does not know, is never answered.
    EXPECT_EQ(0, m_store->getTokValueInt("TYPE_AS_TEXT"));
    EXPECT_EQ(0, m_store->getTokValueInt("OTHER_TYPE"));
    EXPECT_EQ("", m_store->getTokValueStr("OTHER_TYPE"));
    EXPECT_EQ(1, Count(QtWarningMsg, "CGetToken - Not found TYPE_AS_TEXT"));
    // Two warnings because OTHER_TYPE is asked for once by each getter.
    EXPECT_EQ(2, Count(QtWarningMsg, "CGetToken - Not found OTHER_TYPE"));
    EXPECT_EQ("", m_store->getTokValueStr("NO_VALUE"));
    // A type-3 element without a Value still counts as found and answers an empty string.
    EXPECT_EQ(0, Count(QtWarningMsg, "CGetToken - Not found NO_VALUE"));
}

TEST_F(ReadTest, FileWithoutTokensFailsTheRead)
{
    StartStore();
    WriteJson("{\"version\": \"1\"}");
    EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
    // Unlike a non-object file, an object without "tokens" fails the read but is kept, and writes
    // no missing-token line.
    EXPECT_EQ(1, Count(QtDebugMsg, "token size is 0"));
    EXPECT_TRUE(std::filesystem::exists(JsonPath()));
    EXPECT_EQ("", dadutest::ReadFile(MissingPath()));
}

TEST_F(ReadTest, EditBetweenReadsTakesEffect)
{
    StartStore();
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    WriteJson(JsonFile({JsonToken("THB_DATAPORT", 2, "\"4000\""), JsonToken("THB_FILE", 3, "\"y.thb\"")}));
    EXPECT_EQ(4000, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ("y.thb", m_store->getTokValueStr("THB_FILE"));
}

TEST_F(ReadTest, EveryReadTakesTheFileButParsesOnlyChangedBytes)
{
    StartStore();
    // Taken after the store started, so it counts only the parses caused by the reads below.
    const uint64_t parses = m_store->ParseCount();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(m_store->ParseCount(), parses) << "the same bytes were parsed again";
    // Every read still took the lock and read the file.
    EXPECT_EQ(3, Count(QtDebugMsg, "Read json file"));
    EXPECT_EQ(3, Count(QtDebugMsg, "CGetToken - read OK"));

    // Bytes of the same length that differ in one digit are parsed.
    WriteJson(JsonFile({JsonToken("THB_DATAPORT", 2, "\"3022\""), JsonToken("THB_FILE", 3, "\"x.thb\""),
                        JsonToken("SCALE", 1, "\"0.25\"")}));
    EXPECT_EQ(3022, m_store->getTokValueInt("THB_DATAPORT"));
    // Same length, one digit different: one new parse, so a change is seen by its bytes, not by
    // the file's size.
    EXPECT_EQ(m_store->ParseCount(), parses + 1);
    // A broken file is deleted even when the bytes before it were good.
    WriteJson("[]");
    EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_FALSE(std::filesystem::exists(JsonPath()));
}

TEST_F(ReadTest, MissingTempFolderFailsEveryLock)
{
    StartStore();
    std::filesystem::remove_all(Root() + "/c/temp");
    EXPECT_EQ(0, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(0, m_store->getTokValueInt("NO_SUCH"));
    // With c/temp gone, each read fails to create the lock file and stops before reading the JSON
    // file.
    EXPECT_EQ(2, Count(QtWarningMsg, "Error creating handle to new file."));
    EXPECT_EQ(0, Count(QtDebugMsg, "Read json file"));
}

}  // namespace

namespace {

TEST_F(ReadTest, SaveThatCannotOpenTheFileWarns)
{
    StartStore();
    std::filesystem::remove(JsonPath());
    std::filesystem::create_directory(JsonPath());
    m_store->saveJson();
    EXPECT_EQ(1, Count(QtDebugMsg, "saveJson"));
    EXPECT_EQ(1, Count(QtWarningMsg, "Couldn't open save file."));
    // Save fails without touching the directory that stands where the file should be.
    EXPECT_TRUE(std::filesystem::is_directory(JsonPath()));
}

TEST_F(ReadTest, SaveRewritesTheMapInIndentedForm)
{
    StartStore();
    // With the file gone, saveJson writes it from the tokens the store already holds; the reads
    // that follow get their answers from that saved file.
    std::filesystem::remove(JsonPath());
    m_store->saveJson();
    EXPECT_EQ(1, Count(QtDebugMsg, "File lock secured"));
    EXPECT_EQ(3021, m_store->getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ("x.thb", m_store->getTokValueStr("THB_FILE"));
    const std::string bytes = dadutest::ReadFile(JsonPath());
    // Each element's keys sit three levels deep at four spaces a level, in Name, Type, Value
    // order.
    EXPECT_NE(std::string::npos, bytes.find("            \"Name\": \"SCALE\",\n"
                                            "            \"Type\": 1,\n"
                                            "            \"Value\": \"0.25\"\n"));
}

}  // namespace

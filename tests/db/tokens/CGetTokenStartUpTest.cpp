// Start-up of the token store: building VSXTokens.json from tvsx.db, the
// file's exact form, and the set-up script's database.

#include "CGetToken.h"
#include "CTokenFixture.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtSql/QSqlDatabase>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using StartUpTest = CTokenFixture;

/// "Name" -> element of the "tokens" array of a JSON file.
std::map<std::string, QJsonObject> TokensOf(const std::string& bytes)
{
    // Keys the map by each element's Name, so a later element with the same name replaces an
    // earlier one. Bytes that do not parse give a null document, whose empty object yields an
    // empty array and so an empty map.
    std::map<std::string, QJsonObject> tokens;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(bytes));
    for (const QJsonValue& element : document.object().value("tokens").toArray())
        tokens[element.toObject().value("Name").toString().toStdString()] = element.toObject();
    return tokens;
}

// Links one token through value id 7 to the integer 3021, and through description id 12 to
// description 40 in the row with language 3. BuildDb runs the schema first, so only rows go here.
const char* const kOneIntegerToken =
    "INSERT INTO integer_values VALUES (7, 3021);"
    "INSERT INTO descriptions VALUES (40, 'UDP data port');"
    "INSERT INTO descriptions_language VALUES (12, 3, 40);"
    "INSERT INTO token_value VALUES ('THB_DATAPORT', 7, 12);";

// Fixes the exact bytes the store writes when only tvsx.db exists: sorted keys, four-space
// indentation, one token per element, and every Value as a string with its kind in Type.
TEST_F(StartUpTest, BuildsTheFileFromTheTokenDatabaseAsQtWritesIt)
{
    // The store runs before main: no application object exists here either.
    ASSERT_EQ(nullptr, QCoreApplication::instance());
    // The database is built before the store, so construction finds tvsx.db and no VSXTokens.json
    // in the fresh root.
    BuildDb(kOneIntegerToken);

    // These stamps bracket the construction and so bound the lastsave it writes. The fixed-width
    // yyyyMMdd_hhmmss form makes string order equal time order, so the LE and GE checks below
    // compare moments.
    const std::string before = QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss").toStdString();
    CGetToken store;
    const std::string after = QDateTime::currentDateTime().toString("yyyyMMdd_hhmmss").toStdString();

    const std::string bytes = dadutest::ReadFile(JsonPath());
    std::smatch match;
    // Captures the stamp so it can be checked against the bounds before it is masked out.
    ASSERT_TRUE(std::regex_search(bytes, match, std::regex("\"lastsave\": \"([0-9]{8}_[0-9]{6})\""))) << bytes;
    EXPECT_LE(before, match[1].str());
    EXPECT_GE(after, match[1].str());
    // Masking every 8-digit_6-digit run makes the rest of the file comparable byte for byte,
    // whatever the clock read.
    const std::string masked = std::regex_replace(bytes, std::regex("[0-9]{8}_[0-9]{6}"), "YYYYMMDD_HHMMSS");
    EXPECT_EQ("{\n"
              "    \"lastsave\": \"YYYYMMDD_HHMMSS\",\n"
              "    \"tokens\": [\n"
              "        {\n"
              "            \"Descr\": \"UDP data port\",\n"
              "            \"Name\": \"THB_DATAPORT\",\n"
              "            \"Type\": 2,\n"
              "            \"Value\": \"3021\"\n"
              "        }\n"
              "    ],\n"
              "    \"version\": \"1\"\n"
              "}\n",
              masked);

    // Each message must appear exactly once, so a second build, save or read during construction
    // fails here.
    EXPECT_EQ(1, Count(QtDebugMsg, "Init tokens. Empty list"));
    EXPECT_EQ(1, Count(QtDebugMsg, "saveJson"));
    EXPECT_EQ(1, Count(QtDebugMsg, "CGetToken - read OK"));
    // The file holds the text "3021", and getTokValueInt still returns the number.
    EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(1, Count(QtDebugMsg, "Get token THB_DATAPORT"));
}

// A present file is used as it is: the database holds 1111 for the same token, so getting 3021
// shows which source was read.
TEST_F(StartUpTest, PresentJsonFileMeansTheTokenDatabaseIsNeverOpened)
{
    BuildDb("INSERT INTO integer_values VALUES (1, 1111);"
            "INSERT INTO token_value VALUES ('THB_DATAPORT', 1, 0);");
    const std::string json = JsonFile({JsonToken("THB_DATAPORT", 2, "\"3021\"")});
    WriteJson(json);
    // A byte copy of the database, taken before construction, shows afterwards that nothing wrote
    // to it.
    const std::string dbBytes = dadutest::ReadFile(DbPath());

    CGetToken store;
    // No default SQL connection exists after construction, which fits a store that never opened
    // the database.
    EXPECT_FALSE(QSqlDatabase::contains(QLatin1String(QSqlDatabase::defaultConnection)));
    EXPECT_EQ(0, Count(QtDebugMsg, "Init tokens. Empty list"));
    EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
    // The file keeps its fixed stamp and compact one-line layout, so the load did not rewrite it.
    EXPECT_EQ(json, dadutest::ReadFile(JsonPath()));
    EXPECT_EQ(dbBytes, dadutest::ReadFile(DbPath()));
}

TEST_F(StartUpTest, ValuesAreWrittenAsText)
{
    // The float rows cover six-significant-digit text: 1234567 gives 1.23457e+06, 1000000 gives
    // 1e+06, and 0.1, 0.5, 12.25 and -2.5 stay as written. The text row carries backslashes,
    // non-ASCII letters and double quotes that must pass through JSON unchanged.
    BuildDb("INSERT INTO float_values VALUES (1, 0.1), (2, 1234567), (3, 0.5), (4, 12.25), (5, 1000000), (6, -2.5);"
            "INSERT INTO integer_values VALUES (11, -5), (12, 2147483647);"
            "INSERT INTO varchar_values VALUES (21, 'C:\\vsxdata\\æøå \"q\"');"
            "INSERT INTO token_value VALUES ('F_POINT_ONE', 1, 0), ('F_MILLION_ODD', 2, 0), ('F_HALF', 3, 0),"
            " ('F_QUARTER', 4, 0), ('F_MILLION', 5, 0), ('F_NEGATIVE', 6, 0),"
            " ('I_NEGATIVE', 11, 0), ('I_MAX', 12, 0), ('T_TEXT', 21, 0);");
    CGetToken store;

    const auto tokens = TokensOf(dadutest::ReadFile(JsonPath()));
    // Type 1 is float, 2 integer and 3 text, as the rows above map onto them.
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"F_POINT_ONE", {1, "0.1"}},   {"F_MILLION_ODD", {1, "1.23457e+06"}},
        {"F_HALF", {1, "0.5"}},        {"F_QUARTER", {1, "12.25"}},
        {"F_MILLION", {1, "1e+06"}},   {"F_NEGATIVE", {1, "-2.5"}},
        {"I_NEGATIVE", {2, "-5"}},     {"I_MAX", {2, "2147483647"}},
        {"T_TEXT", {3, "C:\\vsxdata\\æøå \"q\""}},
    };
    // Equal sizes, plus one match for each expected name, mean that no extra token was written.
    ASSERT_EQ(expected.size(), tokens.size());
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.first);
        ASSERT_EQ(1u, tokens.count(entry.first));
        EXPECT_EQ(entry.second.first, tokens.at(entry.first).value("Type").toInt());
        EXPECT_EQ(entry.second.second, tokens.at(entry.first).value("Value").toString().toStdString());
        // None of these tokens has a description row, so Descr reads as empty.
        EXPECT_EQ("", tokens.at(entry.first).value("Descr").toString().toStdString());
    }
    EXPECT_EQ(-5, store.getTokValueInt("I_NEGATIVE"));
    EXPECT_EQ("C:\\vsxdata\\æøå \"q\"", store.getTokValueStr("T_TEXT"));
}

TEST_F(StartUpTest, TokenInSeveralValueTablesEndsWithTheLastRead)
{
    // Text is read after integer, integer after float.
    BuildDb("INSERT INTO float_values VALUES (5, 1.5);"
            "INSERT INTO integer_values VALUES (5, 42);"
            "INSERT INTO varchar_values VALUES (6, 'text');"
            "INSERT INTO integer_values VALUES (6, 43);"
            "INSERT INTO token_value VALUES ('BOTH_FI', 5, 0), ('BOTH_IT', 6, 0);");
    CGetToken store;
    // BOTH_FI has float 1.5 and integer 42, and the integer wins.
    EXPECT_EQ(42, store.getTokValueInt("BOTH_FI"));
    // BOTH_IT has integer 43 and text, and the text wins.
    EXPECT_EQ("text", store.getTokValueStr("BOTH_IT"));
}

TEST_F(StartUpTest, LongDescriptionsAreCutAtACharacterBoundary)
{
    // 400 one-byte characters and 200 two-byte ones; both are longer than the 303-byte limit the
    // checks below imply.
    const std::string ascii(400, 'a');
    std::string twoByte;
    for (int i = 0; i < 200; ++i)
        twoByte += "é";
    BuildDb("INSERT INTO integer_values VALUES (1, 1), (2, 2), (3, 3);"
            "INSERT INTO descriptions VALUES (1, '" + ascii + "'), (2, '" + twoByte + "'), (3, 'quoted');"
            "INSERT INTO descriptions_language VALUES (1, 3, 1), (2, 3, 2), (3, 3, 3);"
            "INSERT INTO token_value VALUES ('ASCII', 1, 1), ('TWO_BYTE', 2, 2), ('IT''S', 3, 3);");
    CGetToken store;

    const auto tokens = TokensOf(dadutest::ReadFile(JsonPath()));
    // Plain ASCII is cut at exactly 303 bytes.
    EXPECT_EQ(ascii.substr(0, 303), tokens.at("ASCII").value("Descr").toString().toStdString());
    // 303 bytes would split the 152nd character: 151 whole ones are kept.
    EXPECT_EQ(twoByte.substr(0, 302), tokens.at("TWO_BYTE").value("Descr").toString().toStdString());
    // A quote in a name does not break the description lookup.
    EXPECT_EQ("quoted", tokens.at("IT'S").value("Descr").toString().toStdString());
}

TEST_F(StartUpTest, DescriptionLookupByLanguage)
{
    // Description id 9 has one row for language 3 and one for language 4, so the language alone
    // selects the text.
    BuildDb("INSERT INTO integer_values VALUES (1, 1);"
            "INSERT INTO descriptions VALUES (1, 'english'), (2, 'norsk ø');"
            "INSERT INTO descriptions_language VALUES (9, 3, 1), (9, 4, 2);"
            "INSERT INTO token_value VALUES ('TOK', 1, 9);");
    CGetToken store;

    struct Case {
        const char* name;
        int language;
        const char* text;
    };
    // The lower-case "tok" still matches TOK. An unknown language or name also returns 0 with
    // status 0, so only the empty text marks a miss.
    for (const Case& c : {Case{"TOK", 3, "english"}, Case{"tok", 4, "norsk ø"}, Case{"TOK", 5, ""},
                          Case{"NO_SUCH", 3, ""}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.language));
        // Starting values that are not empty show that both outputs are overwritten, even on a
        // miss.
        std::string text = "old";
        int32_t status = -7;
        EXPECT_EQ(0, store.getDescription(c.name, c.language, text, status));
        EXPECT_EQ(0, status);
        EXPECT_EQ(c.text, text);
    }
}

TEST_F(StartUpTest, EmptyTokenDatabaseWritesNoFile)
{
    BuildDb("");
    CGetToken store;
    // Logged twice during the one construction, and no file follows.
    EXPECT_EQ(2, Count(QtWarningMsg, "No tokens in database"));
    EXPECT_FALSE(std::filesystem::exists(JsonPath()));
    // A read with no file returns 0 and logs that the file could not be opened.
    EXPECT_EQ(0, store.getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ(1, Count(QtWarningMsg, "Couldn't open file."));
    std::string text;
    int32_t status = 0;
    // Returns 0 here, unlike the case with no database at all below.
    EXPECT_EQ(0, store.getDescription("THB_DATAPORT", 3, text, status));
}

// With no tvsx.db, construction leaves both files absent, reads give 0 and empty text, and
// getDescription reports -1 in both its return value and status.
TEST_F(StartUpTest, MissingTokenDatabaseIsNotCreated)
{
    CGetToken store;
    EXPECT_FALSE(std::filesystem::exists(DbPath()));
    EXPECT_FALSE(std::filesystem::exists(JsonPath()));
    EXPECT_EQ(0, store.getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ("", store.getTokValueStr("THB_FILE"));
    EXPECT_EQ(2, Count(QtWarningMsg, "Couldn't open file."));
    EXPECT_EQ(1, Count(QtWarningMsg, "CGetToken - read failed"));
    std::string text;
    int32_t status = 0;
    EXPECT_EQ(-1, store.getDescription("THB_DATAPORT", 3, text, status));
    EXPECT_EQ(-1, status);
}

TEST_F(StartUpTest, SaveWithAnEmptyMapKeepsTheFile)
{
    const std::string json = JsonFile({JsonToken("THB_DATAPORT", 2, "\"3021\"")});
    WriteJson(json);
    CGetToken store;
    // Replaces the file with one that has an empty tokens array, so readJson fails and logs the
    // size.
    WriteJson(JsonFile({}));
    EXPECT_FALSE(store.readJson());
    EXPECT_EQ(1, Count(QtDebugMsg, "token size is 0"));
    // Restores the original bytes, so any write by saveJson would show as a change.
    WriteJson(json);
    store.saveJson();
    // Unchanged bytes: after the read that found no tokens, saveJson left the file alone.
    EXPECT_EQ(json, dadutest::ReadFile(JsonPath()));
}

TEST_F(StartUpTest, SetUpScriptDatabaseServesEveryLoggerToken)
{
    const std::string script = std::string(DADU_SOURCE_DIR) + "/scripts/setup-tokens.sh";
    const std::string system = Root() + "/system";
    // Single quotes keep paths with spaces as single shell words. The script's output is
    // discarded, and only its exit status counts.
    const std::string command = "'" + script + "' '" + system + "' >/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
    // Points VSX_ROOT at the vsx folder the script filled, so the store reads the script's
    // database.
    dadutest::CScopedEnv root("VSX_ROOT", (system + "/vsx").c_str());

    CGetToken store;
    EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
    EXPECT_EQ("C:\\vsxdata\\common\\thbinary", store.getTokValueStr("THB_CORR_DIR"));
    EXPECT_EQ("THBinary_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb", store.getTokValueStr("THB_FILE"));
    EXPECT_EQ(30, store.getTokValueInt("RUNT_PARAM_THB_INTERVAL_TIME"));
    EXPECT_EQ(20, store.getTokValueInt("RUNT_PARAM_THB_MAX_WAIT_TIME"));
    EXPECT_EQ(0, store.getTokValueInt("MAIN_W_LOGGING_STATUS_ON_OFF"));
    // The value 0 is a real token here, not a default for a missing one, since no not-found
    // warning is logged.
    EXPECT_EQ(0, Count(QtWarningMsg, "CGetToken - Not found MAIN_W_LOGGING_STATUS_ON_OFF"));

    const std::string json = system + "/vsx/c/ProgramData/Torvane Hydro/tvsx/VSXTokens.json";
    const auto tokens = TokensOf(dadutest::ReadFile(json));
    // The script provides exactly six tokens, each with a description that is not empty.
    ASSERT_EQ(6u, tokens.size());
    for (const auto& token : tokens)
        EXPECT_FALSE(token.second.value("Descr").toString().isEmpty()) << token.first;

    // --reset removes the file so that the next start rebuilds it.
    ASSERT_EQ(0, std::system(("'" + script + "' --reset '" + system + "' >/dev/null").c_str()));
    EXPECT_FALSE(std::filesystem::exists(json));
}

TEST(ProgramDataPathTest, BuiltFromTheEnvironment)
{
    {
        dadutest::CScopedEnv programData("ProgramData", "D:\\Data");
        // The path joins ProgramData with the fixed subfolder and ends with a backslash.
        EXPECT_EQ("D:\\Data\\Torvane Hydro\\tvsx\\", CGetToken::programDataPath());
    }
    dadutest::CScopedEnv unset("ProgramData", nullptr);
    // With ProgramData absent, the root falls back to C:\ProgramData.
    EXPECT_EQ("C:\\ProgramData\\Torvane Hydro\\tvsx\\", CGetToken::programDataPath());
}

}  // namespace

namespace {

using ProcessStoreTest = CTokenFixture;

// The child checks that two Process() calls give the same object, and that its first use builds
// the store from the database. It reports both results through its exit code.
TEST_F(ProcessStoreTest, OneStorePerProcessBuiltOnFirstUse)
{
    BuildDb("INSERT INTO integer_values VALUES (7, 3021);"
            "INSERT INTO token_value VALUES ('THB_DATAPORT', 7, 0);");
    // In a child process, so that the process-wide store and its database
    // connection do not outlive this test; exit() runs its destructor.
    std::fflush(nullptr);
    // Output streams were flushed just before, so buffered text is not written again by both
    // processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool same = &CGetToken::Process() == &CGetToken::Process();
        const bool value = CGetToken::Process().getTokValueInt("THB_DATAPORT") == 3021;
        // Exit status 0 only when both checks hold. std::exit runs static destructors, so the
        // process-wide store is torn down in the child.
        std::exit(same && value ? 0 : 1);
    }
    int status = -1;
    // A non-blocking waitpid, polled by WaitFor, keeps a stuck child from blocking the test.
    ASSERT_TRUE(dadutest::WaitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    // The file on disk shows that the child's store built it from the database.
    EXPECT_TRUE(std::filesystem::exists(JsonPath()));
}

}  // namespace

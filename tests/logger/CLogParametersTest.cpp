// The logging parameters worked out from a start sentence, the real token
// store (a JSON token file under a temporary system root) and the built-in
// values.

#include "CLogParameters.h"

#include "CGetToken.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One token as written into the JSON file. The type goes out as a number, and the value is always
// written as a JSON string, whatever the type.
struct SToken {
    const char* name;
    int type;  ///< 1 floating, 2 integer, 3 text
    const char* value;
};

using TokenSet = std::vector<SToken>;

// These are valid values for the four tokens the parameters read. The expectations rely on 15 and
// 3050 differing from the built-in 30 and 3021.
const TokenSet kAllTokens = {
    {"THB_CORR_DIR", 3, "D:\\tokdir"},
    {"THB_FILE", 3, "tok_TOKY_.thb"},
    {"RUNT_PARAM_THB_INTERVAL_TIME", 2, "15"},
    {"THB_DATAPORT", 2, "3050"},
};
// The store needs at least one token to count as read.
const TokenSet kNoTokens = {{"OTHER_TOKEN", 2, "1"}};
// Each token here fails a different check: the folder is an integer, the template is empty, the
// interval is negative and the port is above 65535. Only THB_CORR_DIR ends up in the missing-token
// log, so the store treats the wrong type as absent. The other three are found by the store and
// then refused by CLogParameters.
const TokenSet kInvalidTokens = {
    {"THB_CORR_DIR", 2, "7"},  // not a text
    {"THB_FILE", 3, ""},
    {"RUNT_PARAM_THB_INTERVAL_TIME", 2, "-5"},
    {"THB_DATAPORT", 2, "70000"},
};
// The store finds this token, so it is never logged as missing. Yet a port of 0 neither sets
// dataPort nor serves as the initial port.
const TokenSet kPortZero = {{"THB_DATAPORT", 2, "0"}};

/// A system root with a token file of the given tokens, and a token store on it.
class CTokenSystem {
public:
    // m_root is declared first, so it exists before VSX_ROOT is set to its path. ProgramData gets
    // a Windows-style path, and the token file goes to the matching c/ProgramData path below the
    // root.
    explicit CTokenSystem(const TokenSet& tokens)
        : m_root("logparams"), m_rootEnv("VSX_ROOT", m_root.Path().c_str()),
          m_programData("ProgramData", "C:\\ProgramData")
    {
        std::ostringstream json;
        json << "{\"tokens\":[";
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // Every entry but the first is preceded by a comma, and Descr is always empty. For
            // kPortZero the result is
            // {"tokens":[{"Name":"THB_DATAPORT","Type":2,"Value":"0","Descr":""}]}.
            json << (i ? "," : "") << "{\"Name\":\"" << tokens[i].name << "\",\"Type\":" << tokens[i].type
                 << ",\"Value\":\"" << Escaped(tokens[i].value) << "\",\"Descr\":\"\"}";
        }
        json << "]}";
        // The empty c/temp/.keep file creates c/temp, the folder from which Missing reads
        // missingtokens.txt. Written is true only if both writes succeed.
        m_written = dadutest::WriteFile(m_root.Join("c/ProgramData/Torvane Hydro/tvsx/VSXTokens.json"), json.str()) &&
                    dadutest::WriteFile(m_root.Join("c/temp/.keep"), "");
    }

    bool Written() const { return m_written; }

    // The store is made on the first call, after the file has been written, and is then reused.
    // Each case therefore queries one store whose log Missing reads.
    CGetToken& Store()
    {
        if (!m_store)
            m_store = std::make_unique<CGetToken>();
        return *m_store;
    }

    /// Names the store was asked for and did not have, in the order asked.
    std::vector<std::string> Missing() const
    {
        // Each line holding " missing token " contributes the text after the marker, and all other
        // lines are skipped. If ReadFile gives empty text, the list is empty, which matches cases
        // that expect {}.
        std::vector<std::string> names;
        std::istringstream lines(dadutest::ReadFile(m_root.Join("c/temp/missingtokens.txt")));
        const std::string marker = " missing token ";
        for (std::string line; std::getline(lines, line);) {
            const std::string::size_type at = line.find(marker);
            if (at != std::string::npos)
                names.push_back(line.substr(at + marker.size()));
        }
        return names;
    }

private:
    // Only backslashes and quotes are escaped, so D:\tokdir goes into the JSON as D:\\tokdir.
    static std::string Escaped(const std::string& text)
    {
        std::string out;
        for (char c : text) {
            if (c == '\\' || c == '"')
                out += '\\';
            out += c;
        }
        return out;
    }

    // Members are destroyed in reverse order. The store goes first, then both variables are
    // restored, and only then is the temporary root removed.
    dadutest::CTempDir m_root;
    dadutest::CScopedEnv m_rootEnv;
    dadutest::CScopedEnv m_programData;
    bool m_written = false;
    std::unique_ptr<CGetToken> m_store;
};

using Port = CLogParameters::PortWithoutSentence;

// A case pairs a start sentence and a port mode with the expected parameters and the expected
// missing-token log. An empty dataPort means the port is left unset.
struct SentenceCase {
    const char* label;
    const char* sentence;  ///< nullptr: the signal carries no payload
    Port port;
    const TokenSet* tokens;
    const char* directory;
    const char* fileTemplate;
    int32_t interval;
    std::optional<int32_t> dataPort;
    std::vector<std::string> missing;  ///< tokens asked for that the store lacks
};

const char* const kDefaultDir = CLogParameters::kDefaultLogDirectory;
const char* const kDefaultTemplate = CLogParameters::kDefaultFileTemplate;

// A valid sentence field wins, and an empty or absent one falls back to its token and then to the
// built-in value. An invalid sentence interval, such as 0 or "abc", goes straight to the built-in
// 30, not the token's 15. With a sentence, the port always comes from the token and never from the
// sentence, as with 9999 giving 3050. Without a sentence, only Port::Read asks for the port. For
// example, "$THVSX,178,D:\\s,,,3021" keeps D:\s, takes tok_TOKY_.thb and 15 from the tokens, and
// gives port 3050.
const SentenceCase kSentenceCases[] = {
    {"sentence gives every field, the port still comes from the token",
     "$THVSX,178,D:\\s,S_TOKD_.thb,5,9999\n\r", Port::Keep, &kAllTokens, "D:\\s", "S_TOKD_.thb", 5, 3050, {}},
    {"a full sentence asks the store for the port only", "$THVSX,178,D:\\s,S.thb,5,3021\n\r", Port::Keep,
     &kNoTokens, "D:\\s", "S.thb", 5, std::nullopt, {"THB_DATAPORT"}},
    {"empty folder field takes the token", "$THVSX,178,,S.thb,5\n\r", Port::Read, &kAllTokens, "D:\\tokdir",
     "S.thb", 5, 3050, {}},
    {"empty template and interval fields take the tokens", "$THVSX,178,D:\\s,,,3021\n\r", Port::Read,
     &kAllTokens, "D:\\s", "tok_TOKY_.thb", 15, 3050, {}},
    {"short sentence: the missing fields take the tokens", "$THVSX,178,D:\\s\n\r", Port::Keep, &kAllTokens,
     "D:\\s", "tok_TOKY_.thb", 15, 3050, {}},
    {"sentence interval 0 gives the built-in interval", "$THVSX,178,D:\\s,S.thb,0\n\r", Port::Keep, &kAllTokens,
     "D:\\s", "S.thb", 30, 3050, {}},
    {"sentence interval letters give the built-in interval", "$THVSX,178,D:\\s,S.thb,abc\n\r", Port::Keep,
     &kAllTokens, "D:\\s", "S.thb", 30, 3050, {}},
    {"sentence fields absent, tokens absent: built-in values", "$THVSX,178,,,\n\r", Port::Keep, &kNoTokens,
     kDefaultDir, kDefaultTemplate, 30, std::nullopt,
     {"THB_CORR_DIR", "THB_FILE", "RUNT_PARAM_THB_INTERVAL_TIME", "THB_DATAPORT"}},
    {"no sentence while preparing: every token, the port too", nullptr, Port::Read, &kAllTokens, "D:\\tokdir",
     "tok_TOKY_.thb", 15, 3050, {}},
    {"no sentence for a new file: the port is not asked for", nullptr, Port::Keep, &kNoTokens, kDefaultDir,
     kDefaultTemplate, 30, std::nullopt, {"THB_CORR_DIR", "THB_FILE", "RUNT_PARAM_THB_INTERVAL_TIME"}},
    {"no sentence, tokens absent: built-in values, port stays", nullptr, Port::Read, &kNoTokens, kDefaultDir,
     kDefaultTemplate, 30, std::nullopt,
     {"THB_CORR_DIR", "THB_FILE", "RUNT_PARAM_THB_INTERVAL_TIME", "THB_DATAPORT"}},
    {"tokens of the wrong type or out of range: built-in values, port stays", nullptr, Port::Read,
     &kInvalidTokens, kDefaultDir, kDefaultTemplate, 30, std::nullopt, {"THB_CORR_DIR"}},
    {"port token 0: the port stays", "$THVSX,178,D:\\s,S.thb,5\n\r", Port::Keep, &kPortZero, "D:\\s", "S.thb", 5,
     std::nullopt, {}},
};

TEST(CLogParameters, FromStartSentenceTokensAndBuiltInValues)
{
    for (const SentenceCase& c : kSentenceCases) {
        SCOPED_TRACE(c.label);
        // A fresh system for each case keeps the root, the variables and the missing-token log
        // apart from other cases.
        CTokenSystem system(*c.tokens);
        ASSERT_TRUE(system.Written());
        // The length counts the trailing "\n\r", and a case with no sentence passes a null pointer
        // with length 0.
        const int32_t length = c.sentence ? static_cast<int32_t>(std::string(c.sentence).size()) : 0;
        const CLogParameters parameters =
            CLogParameters::FromStartSentence(c.sentence, length, c.port, system.Store());
        EXPECT_EQ(parameters.directory, c.directory);
        EXPECT_EQ(parameters.fileTemplate, c.fileTemplate);
        EXPECT_EQ(parameters.interval, c.interval);
        EXPECT_EQ(parameters.dataPort, c.dataPort);
        EXPECT_EQ(system.Missing(), c.missing);
    }
}

// InitialDataPort always returns a number. It takes an integer token from 1 to 65535 and otherwise
// returns 3021, as the 70000 in kInvalidTokens shows.
TEST(CLogParameters, InitialDataPortIsTheTokensOrTheBuiltInOne)
{
    const TokenSet port3050 = {{"THB_DATAPORT", 2, "3050"}};
    const TokenSet portNegative = {{"THB_DATAPORT", 2, "-1"}};
    const TokenSet portText = {{"THB_DATAPORT", 3, "3050"}};
    const struct {
        const char* label;
        const TokenSet* tokens;
        int32_t port;
    } cases[] = {
        {"token", &port3050, 3050},       {"absent", &kNoTokens, 3021},      {"zero", &kPortZero, 3021},
        {"above 65535", &kInvalidTokens, 3021}, {"negative", &portNegative, 3021}, {"text", &portText, 3021},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CTokenSystem system(*c.tokens);
        ASSERT_TRUE(system.Written());
        EXPECT_EQ(CLogParameters::InitialDataPort(system.Store()), c.port);
    }
}

TEST(CLogParameters, BuiltInValuesLeaveThePortAlone)
{
    const CLogParameters builtIn = CLogParameters::BuiltIn();
    EXPECT_EQ(builtIn.directory, "C:\\vsxdata\\common\\thbinary");
    EXPECT_EQ(builtIn.fileTemplate, "_TOKY__TOKM__TOKD___TOKH__TOKN__TOKS_.thb");
    EXPECT_EQ(builtIn.interval, 30);
    // Unlike InitialDataPort, which falls back to 3021, the built-in values set no port at all.
    EXPECT_EQ(builtIn.dataPort, std::nullopt);
}

}  // namespace

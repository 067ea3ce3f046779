// The token file's JSON form on its own: what a save writes is what a read
// gives back, values keep their written form, and a file that is no object
// leaves the map alone.

#include "CTokenDocument.h"

#include <gtest/gtest.h>

#include <QtCore/QDate>
#include <QtCore/QTime>

namespace {

// Sets only the type and description. The value fields keep TokenRecord's defaults until a test
// assigns them.
TokenRecord Record(int32_t type, const std::string& description)
{
    TokenRecord record;
    record.type = type;
    record.description = description;
    return record;
}

TEST(CTokenDocument, SerialisedMapParsesBackWithTheValuesAsWritten)
{
    CTokenDocument::TokenMap tokens;
    tokens["A_FLOAT"] = Record(TokenType::Float, "tenth");
    tokens["A_FLOAT"].floatValue = 0.1;
    tokens["B_BIG"] = Record(TokenType::Float, "");
    tokens["B_BIG"].floatValue = 1234567;
    tokens["C_INT"] = Record(TokenType::Integer, "port");
    tokens["C_INT"].intValue = -3021;
    tokens["D_TEXT"] = Record(TokenType::Text, "templ\xc3\xa6te");
    tokens["D_TEXT"].textValue = "THBinary_TOKY_.thb";
    // Type 7 is none of the named kinds, yet it must still be written and read back with its type.
    tokens["E_OTHER"] = Record(7, "kept, never answered");

    // A fixed save time makes the lastsave stamp known in advance.
    const QByteArray bytes = CTokenDocument::Serialise(tokens, QDateTime(QDate(2026, 12, 8), QTime(1, 30, 0)));
    const std::string text = bytes.toStdString();
    // The last pattern needs lastsave on its own line with four-space indentation, that is,
    // indented output.
    for (const char* written : {"\"Value\": \"0.1\"", "\"Value\": \"1.23457e+06\"", "\"Value\": \"-3021\"",
                                "\"lastsave\": \"20261208_013000\"", "\"version\": \"1\"",
                                "\n    \"lastsave\""})
        EXPECT_NE(text.find(written), std::string::npos) << written << " in\n" << text;

    CTokenDocument::TokenMap read;
    // A stale entry that must be gone after Parse.
    read["STALE"] = Record(TokenType::Integer, "");
    ASSERT_TRUE(CTokenDocument::Parse(bytes, read));
    ASSERT_EQ(read.size(), tokens.size()) << "the map is emptied first";
    EXPECT_DOUBLE_EQ(read["A_FLOAT"].floatValue, 0.1);
    // Floats round-trip through their six-significant-digit text, so 1234567 comes back as
    // 1234570.
    EXPECT_DOUBLE_EQ(read["B_BIG"].floatValue, 1234570);
    EXPECT_EQ(read["C_INT"].intValue, -3021);
    EXPECT_EQ(read["D_TEXT"].textValue, "THBinary_TOKY_.thb");
    EXPECT_EQ(read["D_TEXT"].description, "templ\xc3\xa6te");
    EXPECT_EQ(read["E_OTHER"].type, 7);
}

TEST(CTokenDocument, BytesThatAreNoObjectLeaveTheMapAlone)
{
    // Empty, an array, truncated JSON, a number and a string: none parses to a JSON object, so
    // Parse returns false and the map keeps its entry.
    for (const char* bytes : {"", "[]", "{\"tokens\": [", "42", "\"text\""}) {
        SCOPED_TRACE(bytes);
        CTokenDocument::TokenMap tokens;
        tokens["KEPT"] = Record(TokenType::Integer, "");
        EXPECT_FALSE(CTokenDocument::Parse(QByteArray(bytes), tokens));
        EXPECT_EQ(tokens.count("KEPT"), 1u);
    }
}

}  // namespace

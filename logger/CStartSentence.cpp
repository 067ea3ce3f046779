/*
 * Parse copies the payload, strips the terminator bytes from its end and splits the rest at every
 * comma. It keeps fields 3 to 5 (indices 2 to 4). LeadingInteger converts a field to a number
 * clamped to 32 bits.
 */
#include "CStartSentence.h"

#include <climits>
#include <cstdlib>
#include <vector>

CStartSentence CStartSentence::Parse(const char* payload, int32_t length)
{
    CStartSentence sentence;
    // A null payload or a length of zero or less leaves every field empty.
    if (payload == nullptr || length <= 0)
        return sentence;
    std::string text(payload, static_cast<std::size_t>(length));
    // The terminator belongs to no field: a sentence with fewer fields must
    // not carry "\n\r" into its directory or template.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '\0'))
        text.pop_back();

    std::vector<std::string> fields;
    std::size_t start = 0;
    // For "$THVSX,178,/d,t,60,3021", the fields are "$THVSX", "178", "/d", "t", "60" and "3021".
    // Adjacent commas give an empty field, and a trailing comma gives an empty last field.
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (fields.size() > 2)
        sentence.directory = fields[2];
    if (fields.size() > 3)
        sentence.fileTemplate = fields[3];
    if (fields.size() > 4) {
        const std::string& field = fields[4];
        // The end has already been stripped, so this cuts at a line feed or carriage return inside
        // the field.
        sentence.interval = field.substr(0, field.find_first_of("\n\r"));
    }
    return sentence;
}

int32_t CStartSentence::LeadingInteger(const std::string& text)
{
    // strtoll saturates on overflow, and the result is then clamped. For example, "99999999999"
    // gives INT32_MAX, and "  -7x" gives -7.
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

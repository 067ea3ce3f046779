#include "CharacterConversion.h"

#include <cstdio>
#include <map>

namespace {

std::map<unsigned char, std::string>& EscapeTable()
{
    static std::map<unsigned char, std::string> table;
    return table;
}

}  // namespace

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void buildEscapeTable()
{
    auto& table = EscapeTable();
    // A table that is already filled is left alone, so repeated calls do no work.
    if (!table.empty())
        return;
    static const unsigned char kLetters[] = {
        198, 216, 197, 230, 248, 229, 193, 225, 201, 233, 205, 237, 209, 241, 211,
        243, 218, 250, 220, 252, 191, 161, 223, 228, 196, 246, 214,
    };
    for (unsigned char letter : kLetters) {
        char escape[8];
        std::snprintf(escape, sizeof(escape), "\\u00%02X", static_cast<unsigned>(letter));
        table[letter] = escape;
    }
    // The masculine ordinal stays a raw byte (and is dropped by toUtf8).
    table[186] = std::string(1, static_cast<char>(186));
}

std::string escapeLatin1(const std::string& text)
{
    const auto& table = EscapeTable();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 128, and bytes with no row in the table, are copied unchanged.
        if (byte >= 128) {
            const auto row = table.find(byte);
            if (row != table.end()) {
                out += row->second;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string toUtf8(const std::string& text)
{
    // Backslash sequences already present in the input are decoded too, not only those the
    // escaping adds.
    const std::string escaped = escapeLatin1(text);
    std::string out;
    out.reserve(escaped.size());
    const std::size_t size = escaped.size();
    std::size_t i = 0;
    while (i < size) {
        char c = escaped[i];
        if (c == '\\') {
            // A backslash at the very end is kept as it stands.
            if (i + 1 == size) {
                out += c;
                break;
            }
            if (escaped[i + 1] == 'u') {
                unsigned value = 0;
                std::size_t next = i + 2;
                int digits = 0;
                while (digits < 4 && next < size && hexDigitValue(escaped[next]) >= 0) {
                    value = value * 16 + static_cast<unsigned>(hexDigitValue(escaped[next]));
                    ++next;
                    ++digits;
                }
                if (digits == 0)
                    value = 'u';
                if (value < 0x80) {
                    out += static_cast<char>(value);
                } else if (value < 0x800) {
                    out += static_cast<char>(0xC0 | (value >> 6));
                    out += static_cast<char>(0x80 | (value & 0x3F));
                }
                i = next;
                continue;
            }
            // Any other escaped character: drop the backslash.
            ++i;
            c = escaped[i];
        }
        // Any byte of 128 or more that reaches this point is dropped.
        if (static_cast<unsigned char>(c) < 128)
            out += c;
        ++i;
    }
    return out;
}

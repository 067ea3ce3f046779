/*
 * Builds the command sentences the controller sends and converts between escaped text and raw
 * bytes. Start passes its four fields unchanged to BuildLoggingSentence. Unescape reads the
 * notation the raw command accepts, and Escape shows bytes in a close form so that sent and
 * received datagrams can be printed on one line.
 */
#include "CControllerSentence.h"

#include "CharacterConversion.h"

#include <cstdio>

std::string CControllerSentence::Start(const std::string& directory,
                                       const std::string& fileTemplate,
                                       const std::string& interval, const std::string& port)
{
    return BuildLoggingSentence(directory, fileTemplate, interval, port);
}

bool CControllerSentence::Unescape(const std::string& text, std::string& bytes, std::string& error)
{
    // On failure, bytes keeps whatever was decoded before the bad escape.
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // The index has now moved past the backslash, so a trailing lone backslash is rejected
        // here.
        if (++i >= text.size()) {
            error = "escape at the end of the text";
            return false;
        }
        switch (text[i]) {
        case 'n': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        // std::string holds the NUL, so a raw sentence may contain zero bytes.
        case '0': bytes += '\0'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            // A missing digit counts as -1, so it fails the same test as a non-hex character.
            const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                error = "\\x needs two hex digits";
                return false;
            }
            // For example, "\x41" gives 4 * 16 + 1 = 65, which is 'A'.
            bytes += static_cast<char>(high * 16 + low);
            // This skips both digits, and the loop's ++i then moves past the second one.
            i += 2;
            break;
        }
        default:
            error = std::string("unknown escape \\") + text[i];
            return false;
        }
    }
    return true;
}

std::string CControllerSentence::Escape(const std::string& bytes)
{
    std::string text;
    // The bytes are read as unsigned char so that bytes above 0x7F compare as 128..255 instead of
    // negative values.
    for (unsigned char c : bytes) {
        switch (c) {
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        case '\\': text += "\\\\"; break;
        default:
            // Control bytes, including NUL and DEL, and all bytes from 0x80 up are written as "\x"
            // plus two uppercase hex digits. The buffer of 5 holds those 4 characters and the
            // terminator.
            if (c < 0x20 || c >= 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                text += hex;
            } else {
                text += static_cast<char>(c);
            }
        }
    }
    return text;
}

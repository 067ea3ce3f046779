/*
 * Writes each control byte as a four-character escape, so 0x1b becomes \x1b; bytes from 0x80 up
 * are copied unchanged.
 */
#include "CTraceText.h"

std::string CTraceText::Escaped(const std::string& text)
{
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        // Converted to unsigned so that bytes from 0x80 up compare as large values.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}

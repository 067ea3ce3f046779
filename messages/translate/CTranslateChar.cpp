/*
 * Loads a substitution table once and then rewrites texts in a zeroed work buffer. Each four-byte
 * code is replaced by the table byte at that code's index, pass after pass, until a pass finds
 * nothing.
 */
#include "CTranslateChar.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

/// The letter codes in search order; code i becomes byte i of the table.
const char* const kCodes[] = {
    "!!AE", "!!ae", "!!OE", "!!oe", "!!AA", "!!aa", "!!o-",
    "!!u-", "!!n-", "!!e-", "!!i-", "!!a-", "!!u_", "!!o_",
};
constexpr std::size_t kCodeCount = sizeof(kCodes) / sizeof(kCodes[0]);
constexpr std::size_t kCodeLength = 4;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

CTranslateChar::CTranslateChar(const char* fileName)
    : m_table{}, m_work{}, m_scratch{}, m_enabled(false), m_changed(false)
{
    if (fileName == nullptr)
        return;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName, "rb"));
    if (!file)
        return;
    // A short or failed read leaves the translator disabled, and every text is then returned
    // unchanged.
    const std::size_t got = std::fread(m_table, 1, TableSize, file.get());
    m_enabled = got == TableSize;
}

CTranslateChar::~CTranslateChar() = default;

const char* CTranslateChar::translate(const char* text)
{
    if (text == nullptr || !m_enabled)
        return text;
    const std::size_t length = std::strlen(text);
    // Longer texts are returned untouched, so the copy and its terminating zero always fit the
    // buffer.
    if (length >= BufferSize)
        return text;

    std::memset(m_work, 0, sizeof(m_work));
    std::memcpy(m_work, text, length);

    // Each replacement shortens the text by three bytes, so the passes end.
    do {
        m_changed = false;
        // Each pass replaces only the first hit of each code; for example "x!!aey" becomes "x",
        // then table byte 1, then "y".
        for (std::size_t i = 0; i < kCodeCount; ++i) {
            char* hit = std::strstr(m_work, kCodes[i]);
            if (hit == nullptr)
                continue;
            const std::size_t tail = std::strlen(hit + kCodeLength);
            hit[0] = static_cast<char>(m_table[i]);
            // Moves the tail and its terminating zero left over the rest of the code.
            std::memmove(hit + 1, hit + kCodeLength, tail + 1);
            m_changed = true;
        }
    } while (m_changed);
    return m_work;
}

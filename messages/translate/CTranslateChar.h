#pragma once
// Replaces the "!!" letter codes of language 3 message texts by single bytes
// read from a 100-byte table file.
// Threads: one thread at a time (start-up on the main thread, then the
// dispatch thread); translate() returns the translator's own work buffer.

#include <cstddef>

class CTranslateChar {
public:
    /// Reads the code table; the translator is enabled only when the file
    /// gave exactly 100 bytes.
    explicit CTranslateChar(const char* fileName);
    virtual ~CTranslateChar();
    CTranslateChar(const CTranslateChar&) = delete;
    CTranslateChar& operator=(const CTranslateChar&) = delete;

    /// Returns `text` itself (translator disabled, text of 2000 characters or
    /// more) or the work buffer holding the translated text, valid until the
    /// next call.
    const char* translate(const char* text);

    bool isEnabled() const { return m_enabled; }

    static constexpr std::size_t TableSize = 100;
    static constexpr std::size_t BufferSize = 2000;

private:
    unsigned char m_table[TableSize];
    char m_work[BufferSize];
    [[maybe_unused]] char m_scratch[BufferSize];  ///< kept for the table layout; unused
    bool m_enabled;
    bool m_changed;
};

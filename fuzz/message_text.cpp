// Message texts from the system database: the Latin-1 escapes, the UTF-8
// conversion and the "!!" letter codes, with an ordinary table of letters and
// with a table whose bytes make new codes, stop the text or repeat codes.

#include "CTranslateChar.h"
#include "CharacterConversion.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

/// A translator reading `table` from a temporary file that is gone again at once.
std::unique_ptr<CTranslateChar> MakeTranslator(const unsigned char (&table)[CTranslateChar::TableSize])
{
    char path[] = "/tmp/dadu-fuzz-translate-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        std::abort();
    const bool written = ::write(fd, table, sizeof table) == static_cast<ssize_t>(sizeof table);
    ::close(fd);
    auto translator = std::make_unique<CTranslateChar>(path);
    ::unlink(path);
    if (!written || !translator->isEnabled())
        std::abort();
    return translator;
}

std::unique_ptr<CTranslateChar> g_letters;
std::unique_ptr<CTranslateChar> g_awkward;

/// True when `text` is well-formed UTF-8 of one- and two-byte characters.
bool IsShortUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80)
            continue;
        if (byte < 0xC2 || byte > 0xDF || i + 1 == text.size())
            return false;
        const auto next = static_cast<unsigned char>(text[++i]);
        if ((next & 0xC0) != 0x80)
            return false;
    }
    return true;
}

void Translate(CTranslateChar& translator, const std::string& text)
{
    const char* result = translator.translate(text.c_str());
    FUZZ_CHECK(result != nullptr);
    FUZZ_CHECK(std::strlen(result) <= std::strlen(text.c_str()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    buildEscapeTable();
    unsigned char letters[CTranslateChar::TableSize] = {198, 230, 216, 248, 197, 229, 243,
                                                        250, 241, 233, 237, 225, 252, 246};
    g_letters = MakeTranslator(letters);
    // '!' and code letters rebuild codes; 0 ends the text in the middle.
    unsigned char awkward[CTranslateChar::TableSize] = {'!', 'A', '!', 0, 'E', '!', '-',
                                                        '_', '!', 'a', 'e', '!', 0xFF, '!'};
    g_awkward = MakeTranslator(awkward);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string escaped = escapeLatin1(text);
    FUZZ_CHECK(escaped.size() >= text.size());
    const std::string utf8 = toUtf8(text);
    FUZZ_CHECK(IsShortUtf8(utf8));
    // Escaping twice changes nothing more.
    FUZZ_CHECK(toUtf8(escaped) == utf8);

    Translate(*g_letters, text);
    Translate(*g_awkward, text);
    return 0;
}

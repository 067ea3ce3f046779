/*
 * Finds one option word in argv and converts the arguments after it by a scanf-like format,
 * walking the format and the va_list destinations in step. It returns 1 before va_start when the
 * word is absent, so in that case no destination is touched.
 */
#include "ReadArg.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int ReadArg(int argc, char* argv[], const char* format, ...)
{
    const char* dash = std::strchr(format, '-');
    if (dash == nullptr) {
        std::fprintf(stderr, "\n\nReadArg: Missing '-' in call argument.\n");
        return 0;
    }
    // Example: "-debug %c" gives the word "-debug" (length 6); a longer word is compared on its
    // first 39 characters only.
    std::size_t wordLength = std::strcspn(dash, " ");
    if (wordLength > 39)
        wordLength = 39;
    const std::string option(dash, wordLength);

    int match = -1;
    // Only the first exact match counts, and argv[0] is never searched.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] != nullptr && option == argv[i]) {
            match = i;
            break;
        }
    }
    if (match < 0)
        return 1;

    va_list destinations;
    va_start(destinations, format);
    int next = match + 1;
    int result = 2;
    for (const char* p = dash + wordLength; *p != '\0'; ++p) {
        if (*p != '%')
            continue;
        const char kind = *++p;
        // Each conversion takes the following argument in turn: for "-x %i %i" on "prog -x 3 4"
        // the match is 1 and the values come from argv[2] and argv[3].
        const char* text = next < argc ? argv[next] : nullptr;
        ++next;
        if (kind == 's') {
            *va_arg(destinations, const char**) = text;
            continue;
        }
        // strchr also finds the terminating NUL, so a '%' at the end of the format needs the
        // explicit kind check. Destinations filled before a failing conversion keep their new
        // values.
        if (std::strchr("cdilx", kind) == nullptr || kind == '\0') {
            std::fprintf(stderr, "\n\nReadArg: Faulty unnamed argument type\n");
            result = 0;
            break;
        }
        if (text == nullptr) {
            // The option is the last argument: there is no value to convert.
            result = 0;
            break;
        }
        switch (kind) {
        case 'c':
            *va_arg(destinations, char*) = static_cast<char>(std::strtol(text, nullptr, 10));
            break;
        case 'd':
            *va_arg(destinations, double*) = std::strtod(text, nullptr);
            break;
        case 'i':
        case 'l':
            *va_arg(destinations, int32_t*) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
            break;
        case 'x':
            *va_arg(destinations, int32_t*) = static_cast<int32_t>(std::strtol(text, nullptr, 16));
            break;
        }
        if (kind == '\0')
            break;
    }
    va_end(destinations);
    return result;
}

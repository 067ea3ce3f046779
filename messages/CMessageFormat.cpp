/*
 * Copies the text one character at a time into the result and substitutes the arguments in order
 * wherever the conversion's kind matches the next argument's kind.
 */
#include "CMessageFormat.h"

std::string CMessageFormat::Format(const std::string& text, const std::vector<Argument>& arguments,
                                   std::size_t limit)
{
    std::string result;
    std::size_t next = 0;
    // The loop stops as soon as the result reaches the limit, so the rest of a long text is never
    // scanned.
    for (std::size_t i = 0; i < text.size() && result.size() < limit; ++i) {
        const char c = text[i];
        const char conversion = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c != '%' || conversion == '\0') {
            result += c;
            continue;
        }
        if (conversion == '%') {
            result += '%';
            ++i;
            continue;
        }
        const bool wantsText = conversion == 's';
        const bool wantsNumber = conversion == 'd' || conversion == 'i';
        // Example: "File %s, code %d" with Text("a.log") and Number(5) gives "File a.log, code 5".
        // With Number(5) given first, "%s" stays as written and "%d" then takes the 5.
        if ((wantsText || wantsNumber) && next < arguments.size() && arguments[next].isText == wantsText) {
            const Argument& argument = arguments[next++];
            result += wantsText ? argument.text : std::to_string(argument.number);
            ++i;
            continue;
        }
        // Not a conversion this report supplies: the "%" stays, and the
        // character after it is copied on the next round.
        result += c;
    }
    // One substitution can push the result past the limit in a single step, and this cut brings it
    // back.
    if (result.size() > limit)
        result.resize(limit);
    return result;
}

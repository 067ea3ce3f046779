#pragma once
// Fills a message text from the database with the arguments of a report. The
// text is data, not a format: only "%s" (a text argument), "%d" and "%i" (a
// number argument) and "%%" are converted; every other "%" sequence, and a
// conversion whose argument is missing or of the other kind, is copied as it
// stands (the argument then waits for a conversion of its kind). No stored
// text can read past the arguments or write anything.
// Thread affinity: stateless; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMessageFormat {
public:
    /// One argument of a report: a text or a number.
    struct Argument {
        bool isText;
        std::string text;
        int64_t number;

        static Argument Text(std::string value) { return {true, std::move(value), 0}; }
        static Argument Number(int64_t value) { return {false, std::string(), value}; }
    };

    /// The text with the arguments substituted in order, cut to `limit` bytes.
    static std::string Format(const std::string& text, const std::vector<Argument>& arguments,
                              std::size_t limit);
};

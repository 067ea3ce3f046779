#pragma once
// Command sentences the controller console sends to the logger.

#include <string>

/// Builds sentence texts; stateless.
class CControllerSentence {
public:
    /// "$THVSX,178,dir,template,interval,port\n\r"
    static std::string Start(const std::string& directory, const std::string& fileTemplate,
                             const std::string& interval, const std::string& port);
    static std::string Stop() { return "$THVSX,179,\n\r"; }
    static std::string Reread() { return "$THVSX,6,\n\r"; }
    static std::string Check() { return "$THVSX,15,\n\r"; }
    static std::string Terminate() { return "$THVSX,24,\n\r"; }

    /// Resolves backslash escapes: \n \r \t \0 \\ and \xHH. False with
    /// `error` set on an unknown or incomplete escape.
    static bool Unescape(const std::string& text, std::string& bytes, std::string& error);
    /// Shows bytes with the same escapes, for printing.
    static std::string Escape(const std::string& bytes);
    /// The status text of a "$THVSX,182,<status>\n\r" sentence, or empty.
    static std::string StatusOf(const std::string& sentence);
};

#pragma once
// Command sentences the controller console sends to the logger, built and
// read with the logger's own protocol unit.

#include "CommandSentence.h"

#include <string>

/// Builds sentence texts; stateless.
class CControllerSentence {
public:
    /// "$THVSX,178,dir,template,interval,port\n\r"
    static std::string Start(const std::string& directory, const std::string& fileTemplate,
                             const std::string& interval, const std::string& port);
    static std::string Stop() { return BuildCommandSentence(SentenceNumber::StopLogging); }
    static std::string Reread() { return BuildCommandSentence(SentenceNumber::Reread); }
    static std::string Check() { return BuildCommandSentence(SentenceNumber::Alive); }
    static std::string Terminate() { return BuildCommandSentence(SentenceNumber::Terminate); }

    /// Resolves backslash escapes: \n \r \t \0 \\ and \xHH. False with
    /// `error` set on an unknown or incomplete escape.
    static bool Unescape(const std::string& text, std::string& bytes, std::string& error);
    /// Shows bytes with the same escapes, for printing.
    static std::string Escape(const std::string& bytes);
    /// The status text of a "$THVSX,182,<status>\n\r" sentence, or empty.
    static std::string StatusOf(const std::string& sentence) { return StatusOfSentence(sentence); }
};

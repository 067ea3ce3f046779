#pragma once
// The fields of a start sentence ("$THVSX,178,<directory>,<template>,
// <interval>,<port>\n\r") as the logging jobs read them. Field 6, the port,
// is never read: the data port always comes from the token store.

#include <cstdint>
#include <string>

class CStartSentence {
public:
    /// Splits a payload (not terminated) into its fields. Missing fields are
    /// empty. The sentence terminator (line feeds, carriage returns, NULs at
    /// the end) is not part of any field.
    static CStartSentence Parse(const char* payload, int32_t length);

    /// Leading decimal integer of a text, as the C library converts it
    /// (leading white space, optional sign, stops at the first non-digit);
    /// 0 when there are no digits; clamped to the 32-bit range.
    static int32_t LeadingInteger(const std::string& text);

    std::string directory;     ///< field 3
    std::string fileTemplate;  ///< field 4
    std::string interval;      ///< field 5, up to a comma, line feed or carriage return
};

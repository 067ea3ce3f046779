#pragma once
// Process-wide conversions of message texts: Latin-1 letters to "\u00XX"
// escapes, and escapes to UTF-8.
// Threads: buildEscapeTable() runs once during start-up; the conversions are
// then used by one thread at a time.

#include <string>

/// Fills the escape table (Latin-1 letter -> "\u00XX"); later calls do nothing.
void buildEscapeTable();

/// Bytes below 128 stay; a byte of 128 or above becomes its escape when the
/// table has one and stays otherwise.
std::string escapeLatin1(const std::string& text);

/// escapeLatin1, then every "\uXXXX" escape (up to four hex digits) below
/// 2048 becomes its UTF-8 bytes; larger values and any remaining byte of 128
/// or above are dropped, and a backslash before another character is dropped.
std::string toUtf8(const std::string& text);

/// The value of one hex digit (either case); -1 for any other character.
int hexDigitValue(char c);

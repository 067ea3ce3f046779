#pragma once
// Reads one command-line option.

/// Looks for the option word at the start of `format` (from its first '-' up
/// to the first blank) among argv[1..argc-1]; the match must be exact. Each
/// '%' conversion that follows the word takes the next argument after the
/// match and stores it through the next destination:
///   c  decimal integer, low 8 bits      -> char*
///   d  floating (string-to-double)      -> double*
///   i  decimal integer                  -> int32_t*
///   l  decimal long, kept in 32 bits    -> int32_t*
///   s  the argument text itself         -> const char** (nullptr when the
///                                          option is the last argument)
///   x  hexadecimal integer              -> int32_t*
/// Returns 1 when the option is absent (destinations untouched), 2 when it
/// was read, and 0 on a format error or a numeric conversion that has no
/// argument to read.
int ReadArg(int argc, char* argv[], const char* format, ...);

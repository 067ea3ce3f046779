#pragma once
// Token types, numbered alike in the token file, the token database and the
// system database's value tables.

#include <cstdint>

namespace TokenType {
enum : int32_t { None = 0, Float = 1, Integer = 2, Text = 3 };
}  // namespace TokenType

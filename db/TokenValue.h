#pragma once
// Result of the typed token query on the system database.

#include "TokenType.h"

#include <cstdint>

struct TokenValue {
    /// Token types: the value table holding the token's value_id.
    enum : int32_t {
        TypeNone = TokenType::None,
        TypeFloat = TokenType::Float,
        TypeInteger = TokenType::Integer,
        TypeText = TokenType::Text
    };
    static constexpr int TextCapacity = 300;

    /// 1 floating, 2 integer, 3 text; 0 until a value was read.
    int32_t type = TypeNone;
    /// The value, in the member that `type` names.
    union Value {
        double floatValue;
        int32_t intValue;
        char textValue[TextCapacity];  ///< at most 299 characters
    } value{};
};

#pragma once
// One entry of the token store's map.

#include "TokenType.h"

#include <cstdint>
#include <string>

/// A named parameter value as the token store holds it.
struct TokenRecord {
    /// Description text, UTF-8 bytes (at most 303 bytes when read from tvsx.db).
    std::string description;
    /// TokenType::Float, Integer or Text; other numbers are kept but never answered.
    int32_t type = TokenType::None;
    /// Value of an integer token; 0 otherwise.
    int32_t intValue = 0;
    /// Value of a floating token; 0 otherwise.
    double floatValue = 0.0;
    /// Value of a text token in the local 8-bit encoding; empty otherwise.
    std::string textValue;
};

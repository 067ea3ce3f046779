#pragma once
// A user's logging panel settings: the eleven columns of corvalen_param.

#include <cstdint>

struct CorvalenParam {
    uint32_t logging_enabled = 0;
    uint32_t logging_selected = 0;           ///< non-zero: logging is selected
    uint32_t dir_value_enabled = 0;
    char dir_value[300] = {};                ///< log directory, at most 299 characters
    char file_value[300] = {};
    uint32_t browse_enabled = 0;
    uint32_t browse_selected = 0;
    uint32_t line_interval_value_enabled = 0;
    char line_interval_value[10] = {};       ///< new-file interval in minutes, decimal
    uint32_t apply_enabled = 0;
    uint32_t apply_selected = 0;
};

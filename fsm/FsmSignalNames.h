#pragma once
// The signal name table used by the trace.

#include <cstdint>
#include <string>

struct SFsmSignalName {
    int32_t number;
    const char* name;
};

/// Rows of the system's signal names, ended by {0, "END_OF_TABLE"}.
extern const SFsmSignalName g_fsmSignalNames[];

/// Name of a signal number: the first row with that number, else the number
/// in decimal. Cut to 111 characters (the 112-character name buffer).
std::string FsmSignalName(const SFsmSignalName* table, int32_t number);

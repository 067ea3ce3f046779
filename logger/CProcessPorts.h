#pragma once
// The survey system's process ports on this host: the UDP port on which each
// process takes its data, its commands or its control messages.
// Thread affinity: a constant table; any thread.

#include <string>

class CProcessPorts {
public:
    /// Port of a process port name ("DADUDAZAV_CMD" 5093, ...), compared
    /// whole and case-sensitively; 0 when unknown.
    static int LookupProcessPort(const std::string& name);
};

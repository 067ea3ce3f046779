/*
 * Finds the UDP port of a named process port with a linear search of a fixed table built at
 * compile time.
 */
#include "CProcessPorts.h"

namespace {

struct PortRow {
    const char* name;
    int port;
};

/// Process ports of the survey system on this host.
constexpr PortRow kPortTable[] = {
    {"VSXCONTROL_CMD", 5090},   {"VSXCONTROL_DATA", 3020},  {"VSXCONTROL_CTRL", 5091},
    {"DADUDAZAV_CMD", 5093},    {"DADUDAZAV_DATA", 3021},   {"RAWLOGGER_CMD", 5094},
    {"RAWLOGGER_DATA", 3022},   {"EVENTLOGGER_CMD", 5095},  {"EVENTLOGGER_DATA", 3023},
    {"SOUNDVEL_CMD", 5096},     {"SOUNDVEL_DATA", 3024},    {"SOUNDVEL_CTRL", 5097},
    {"NAVGNSS_CMD", 5098},      {"NAVGNSS_DATA", 3025},     {"NAVMOTION_CMD", 5099},
    {"NAVMOTION_DATA", 3026},   {"NAVIF_CTRL", 5100},
};
// Breaks the build if the table's row count changes.
static_assert(sizeof kPortTable / sizeof kPortTable[0] == 17, "seventeen process ports");

}  // namespace

// Only an exact match counts. An unknown name, a name in another case such as "dadudazav_cmd", or
// an empty name gives 0.
int CProcessPorts::LookupProcessPort(const std::string& name)
{
    for (const PortRow& row : kPortTable) {
        if (name == row.name)
            return row.port;
    }
    return 0;
}

/*
 * Maps signal numbers to names for the trace by scanning the table from its start until a matching
 * row or the zero sentinel row.
 */
#include "FsmSignalNames.h"

#include "FsmSignalNumbers.h"

#include <cstdio>

const SFsmSignalName g_fsmSignalNames[] = {
    {THVSX_6, "THVSX_6 "},
    {THVSX_15, "THVSX_15"},
    {THVSX_24, "THVSX_24"},
    {THVSX_178, "THVSX_178"},
    {THVSX_179, "THVSX_179"},
    {DB_READ_ERROR, "DB_READ_ERROR"},
    {DB_READ_COMPL, "DB_READ_COMPL"},
    {THBINARY_TGM, "THBINARY_TGM"},
    {NEW_FILE_TIMEOUT, "NEW_FILE_TIMEOUT"},
    {ERROR_NO_LOGFILE, "ERROR_NO_LOGFILE"},
    {WAIT_DATA_TIMEOUT, "WAIT_DATA_TIMEOUT"},
    {INPUT_FREQ_REPORT, "INPUT_FREQ_REPORT"},
    {_TIMEHANDL, "_TIMEHANDL"},
    {_TIMEOUT, "_TIMEOUT"},
    {_UNKNOWN, "_UNKNOWN"},
    {0, "END_OF_TABLE"},
};

std::string FsmSignalName(const SFsmSignalName* table, int32_t number)
{
    const SFsmSignalName* row = table;
    // A lookup of 0 stops at the sentinel without matching it, so it prints "0".
    while (row->number != 0 && row->number != number)
        ++row;
    char buffer[112];
    // For example, 50015 gives "THVSX_15", while 12345 has no row and gives "12345".
    if (row->number != 0)
        std::snprintf(buffer, sizeof buffer, "%s", row->name);
    else
        std::snprintf(buffer, sizeof buffer, "%d", number);
    return buffer;
}

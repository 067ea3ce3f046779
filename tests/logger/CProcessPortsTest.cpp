// The survey system's process port table.

#include "CProcessPorts.h"

#include <gtest/gtest.h>

// Lookup is exact: case-sensitive, no trimming, and any unknown or empty name gives 0.
TEST(ProcessPortTable, LooksUpExactNames)
{
    EXPECT_EQ(CProcessPorts::LookupProcessPort("DADUDAZAV_CMD"), 5093);
    EXPECT_EQ(CProcessPorts::LookupProcessPort("DADUDAZAV_DATA"), 3021);
    EXPECT_EQ(CProcessPorts::LookupProcessPort("dadudazav_cmd"), 0);
    EXPECT_EQ(CProcessPorts::LookupProcessPort("DADUDAZAV"), 0);
    EXPECT_EQ(CProcessPorts::LookupProcessPort("DADUDAZAV_CMD "), 0);
    EXPECT_EQ(CProcessPorts::LookupProcessPort(""), 0);
}

/*
 * Checks CEnvironment::Get, which returns a variable's value and reports through an optional flag
 * whether it was set. Each test sets or removes the variable with CScopedEnv, so the value exists
 * only within that scope.
 */
#include "CEnvironment.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(CEnvironmentTest, ReadsSetVariables)
{
    dadutest::CScopedEnv env("DADU_TEST_VAR", "value 1");
    bool isSet = false;
    EXPECT_EQ("value 1", CEnvironment::Get("DADU_TEST_VAR", &isSet));
    EXPECT_TRUE(isSet);
    EXPECT_EQ("value 1", CEnvironment::Get("DADU_TEST_VAR"));
}

TEST(CEnvironmentTest, UnsetVariableIsEmpty)
{
    dadutest::CScopedEnv env("DADU_TEST_VAR", nullptr);
    bool isSet = true;
    EXPECT_EQ("", CEnvironment::Get("DADU_TEST_VAR", &isSet));
    EXPECT_FALSE(isSet);
}

TEST(CEnvironmentTest, EmptyValueCountsAsSet)
{
    // An empty value still counts as set, so Get returns the empty string rather than the
    // ProgramData default checked below.
    dadutest::CScopedEnv env("ProgramData", "");
    bool isSet = false;
    EXPECT_EQ("", CEnvironment::Get("ProgramData", &isSet));
    EXPECT_TRUE(isSet);
}

TEST(CEnvironmentTest, ProgramDataHasTheWindowsDefault)
{
    {
        dadutest::CScopedEnv env("ProgramData", nullptr);
        bool isSet = true;
        EXPECT_EQ("C:\\ProgramData", CEnvironment::Get("ProgramData", &isSet));
        EXPECT_FALSE(isSet);
    }
    {
        dadutest::CScopedEnv env("ProgramData", "D:\\Data");
        bool isSet = false;
        EXPECT_EQ("D:\\Data", CEnvironment::Get("ProgramData", &isSet));
        EXPECT_TRUE(isSet);
    }
}

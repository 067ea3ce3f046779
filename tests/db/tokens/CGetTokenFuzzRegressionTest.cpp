// Token files found by fuzzing the JSON token reader.

#include "CGetToken.h"
#include "CTokenFixture.h"

#include <memory>

// LeakSanitizer's entry point, present only in sanitizer builds.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using FuzzRegressionTest = CTokenFixture;

// Disabled until the reader stops leaking: Qt's JSON parser leaks the earlier
// value of a repeated key when that value is a non-empty array or object
// ({"a":[0],"a":0} is enough), once for every read of such a file, and the
// store re-reads the file at every token read. The last value of the key is
// the one used. In sanitizer builds the test also asks LeakSanitizer.
TEST_F(FuzzRegressionTest, DISABLED_RepeatedKeysReadWithoutLeak)
{
    const bool leakCheck = __lsan_do_recoverable_leak_check != nullptr;
    if (leakCheck && __lsan_do_recoverable_leak_check() != 0) {
        GTEST_SKIP() << "the process leaked before the test";
    }

    WriteJson("{\"a\": [0], \"a\": 0, \"tokens\": [" + JsonToken("THB_DATAPORT", 2, "\"1\"") +
              "], \"tokens\": [" + JsonToken("THB_DATAPORT", 2, "\"3021\"") + "]}\n");
    {
        CGetToken store;
        EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
        EXPECT_EQ(3021, store.getTokValueInt("THB_DATAPORT"));
    }
    if (leakCheck) {
        EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
    }
}

}  // namespace

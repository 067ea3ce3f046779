// The example alert rules on the metrics file: promtool accepts them, they
// fire on the figures they are written for (config/monitoring/
// dadudazav-alerts.test.yml), and the README shows them as they are.

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const std::string kMonitoring = std::string(DADU_SOURCE_DIR) + "/config/monitoring";

/// Runs a promtool command in the rules' folder; empty when it succeeds,
/// else what it printed.
std::string Promtool(const std::string& arguments)
{
    dadutest::CTempDir scratch("promtool");
    const std::string out = scratch.Join("out");
    const std::string command = "cd '" + kMonitoring + "' && promtool " + arguments + " > '" + out + "' 2>&1";
    return std::system(command.c_str()) == 0 ? std::string() : "promtool " + arguments + ":\n" + dadutest::ReadFile(out);
}

}  // namespace

TEST(MetricsAlertRules, PromtoolAcceptsTheRulesAndTheyFireOnTheirFigures)
{
    if (std::system("command -v promtool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed; scripts/install-deps.sh installs it";
    EXPECT_EQ(Promtool("check rules dadudazav-alerts.yml"), "");
    EXPECT_EQ(Promtool("test rules dadudazav-alerts.test.yml"), "");
}

TEST(MetricsAlertRules, TheReadmeShowsTheRulesAsTheyAre)
{
    const std::string rules = dadutest::ReadFile(kMonitoring + "/dadudazav-alerts.yml");
    ASSERT_FALSE(rules.empty());
    // Indented by four blanks as a code block.
    std::string shown;
    std::string::size_type start = 0;
    while (start < rules.size()) {
        const std::string::size_type end = rules.find('\n', start);
        const std::string line = rules.substr(start, end == std::string::npos ? std::string::npos : end - start);
        shown += line.empty() ? "\n" : "    " + line + "\n";
        start = end == std::string::npos ? rules.size() : end + 1;
    }
    const std::string readme = dadutest::ReadFile(std::string(DADU_SOURCE_DIR) + "/README.md");
    EXPECT_NE(readme.find(shown), std::string::npos) << "README.md should show, indented:\n" << shown;
}

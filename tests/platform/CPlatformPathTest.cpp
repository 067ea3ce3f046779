/*
 * Tests CPlatformPath, which maps Windows-style paths onto a native tree. A drive letter becomes a
 * lower-case folder under the root named by VSX_ROOT, or under /var/lib/vsx when that variable is
 * unset or empty. Separators become single slashes, and each component that exists on disk is
 * matched ignoring case. Relative names and absolute native paths keep their form, apart from
 * separators and case matching.
 */
#include "CPlatformPath.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class CPlatformPathTest : public ::testing::Test {
protected:
    dadutest::CTempDir m_root{"dadu-path"};
    dadutest::CScopedEnv m_env{"VSX_ROOT", m_root.Path().c_str()};

    void MakeDir(const std::string& relative)
    {
        // The mode 0777 is reduced by the umask. A failing ASSERT returns only from MakeDir, so
        // the calling test carries on with a recorded failure.
        ASSERT_EQ(0, ::mkdir(m_root.Join(relative).c_str(), 0777)) << relative;
    }
};

TEST(CPlatformPathRoot, DefaultsWhenUnsetOrEmpty)
{
    {
        dadutest::CScopedEnv unset("VSX_ROOT", nullptr);
        EXPECT_EQ("/var/lib/vsx", CPlatformPath::Root());
        EXPECT_EQ("/var/lib/vsx/c/temp/token.lck", CPlatformPath::ToNative("c:\\temp\\token.lck"));
    }
    {
        dadutest::CScopedEnv empty("VSX_ROOT", "");
        EXPECT_EQ("/var/lib/vsx", CPlatformPath::Root());
    }
    {
        dadutest::CScopedEnv set("VSX_ROOT", "/srv/nowhere-dadu");
        EXPECT_EQ("/srv/nowhere-dadu", CPlatformPath::Root());
        EXPECT_EQ("/srv/nowhere-dadu/c/vsxdata/common/thbinary/x.thb",
                  CPlatformPath::ToNative("C:\\vsxdata\\common\\thbinary\\x.thb"));
    }
}

TEST_F(CPlatformPathTest, TranslatesWindowsPathsWhereNothingExists)
{
    const std::string root = m_root.Path();
    const struct {
        const char* system;
        std::string native;
    } cases[] = {
        {"C:\\vsxdata\\common\\thbinary\\x.thb", root + "/c/vsxdata/common/thbinary/x.thb"},
        {"c:/temp/missingtokens.txt", root + "/c/temp/missingtokens.txt"},
        {"D:\\log\\\\deep//x.thb", root + "/d/log/deep/x.thb"},
        {"C:\\vsxdata\\", root + "/c/vsxdata/"},
        {"C:", root + "/c/"},
        {"C:\\", root + "/c/"},
        {"relative\\name.ini", "relative/name.ini"},
        {"log4cplus_configureGeneric.ini", "log4cplus_configureGeneric.ini"},
        {"/nonexistent-dadu//a\\b", "/nonexistent-dadu/a/b"},
        {"", ""},
    };
    // Duplicate separators collapse and a trailing separator is kept. A bare drive "C:" becomes
    // the drive folder with a trailing slash, and the empty path stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(c.native, CPlatformPath::ToNative(c.system)) << c.system;
}

TEST_F(CPlatformPathTest, ReadsTheRootAtEveryCall)
{
    dadutest::CTempDir other("dadu-path2");
    // The root is read from VSX_ROOT on each call, so changing it mid-test redirects the next
    // translation with no cache to reset.
    EXPECT_EQ(m_root.Path() + "/c/a", CPlatformPath::ToNative("C:\\a"));
    dadutest::CScopedEnv env("VSX_ROOT", other.Path().c_str());
    EXPECT_EQ(other.Path() + "/c/a", CPlatformPath::ToNative("C:\\a"));
}

TEST_F(CPlatformPathTest, ExistingComponentsMatchIgnoringCase)
{
    MakeDir("c");
    MakeDir("c/Temp");
    MakeDir("c/Temp/Sub");
    ASSERT_TRUE(dadutest::WriteFile(m_root.Join("c/Temp/Sub/Token.LCK"), "x"));

    const std::string root = m_root.Path();
    EXPECT_EQ(root + "/c/Temp/Sub/Token.LCK", CPlatformPath::ToNative("c:\\temp\\sub\\token.lck"));
    EXPECT_EQ(root + "/c/Temp/Sub/Token.LCK", CPlatformPath::ToNative("C:\\TEMP\\SUB\\TOKEN.lck"));
    // A missing component stays as written, and so does everything after it.
    EXPECT_EQ(root + "/c/Temp/NewDir/temp", CPlatformPath::ToNative("c:\\TEMP\\NewDir\\temp"));
    // A trailing separator after matched components keeps its slash, while the components take
    // their on-disk case.
    EXPECT_EQ(root + "/c/Temp/Sub/", CPlatformPath::ToNative("c:\\temp\\sub\\"));
}

TEST_F(CPlatformPathTest, UpperCaseDriveFolderIsFound)
{
    MakeDir("C");
    // An upper-case drive folder already on disk is used instead of the lower-case default,
    // through the same case-blind match as any other component.
    EXPECT_EQ(m_root.Path() + "/C/temp", CPlatformPath::ToNative("c:\\temp"));
}

TEST_F(CPlatformPathTest, ExactMatchWinsOverOtherCase)
{
    MakeDir("c");
    MakeDir("c/temp");
    MakeDir("c/TEMP");
    EXPECT_EQ(m_root.Path() + "/c/TEMP", CPlatformPath::ToNative("C:\\TEMP"));
    EXPECT_EQ(m_root.Path() + "/c/temp", CPlatformPath::ToNative("C:\\temp"));
    // No exact match among several: the choice is stable.
    EXPECT_EQ(m_root.Path() + "/c/TEMP", CPlatformPath::ToNative("C:\\Temp"));
}

TEST_F(CPlatformPathTest, AbsolutePathsAreMatchedIgnoringCaseToo)
{
    MakeDir("Data");
    EXPECT_EQ(m_root.Path() + "/Data/x", CPlatformPath::ToNative(m_root.Path() + "\\DATA\\x"));
}

}  // namespace

/*
 * Gives each token-store test a fresh temporary system root with VSX_ROOT and ProgramData set,
 * builds the SQLite token database or writes the JSON file on request, and captures every Qt
 * message. The constructor installs a capturing handler and the destructor restores the previous
 * one. The destructor also fails the test if any captured message starts with QSql or QSQLITE. The
 * recorder and the optional hook are globals because a Qt message handler is a plain function, and
 * the hook is guarded by a mutex since messages may come from any thread.
 */
#include "CTokenFixture.h"

#include "CRecorder.h"
#include "CSqliteFile.h"

#include <QtCore/QString>

#include <filesystem>
#include <mutex>

namespace {

dadutest::CRecorder<QtMessage> g_messages;
std::mutex g_hookMutex;
std::function<void(QtMsgType, const std::string&)> g_hook;

void CaptureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const std::string bytes = text.toStdString();
    g_messages.Add(QtMessage(type, bytes));
    // The hook is copied under the lock and called after it is released, so a hook that logs or
    // calls SetMessageHook does not deadlock.
    std::function<void(QtMsgType, const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(type, bytes);
}

// BuildDb runs this schema before the caller's rows, so tests supply only INSERT statements.
const char* const kSchema =
    "CREATE TABLE token_value (token TEXT, value_id INTEGER, description_id INTEGER);"
    "CREATE TABLE float_values (id INTEGER, value REAL);"
    "CREATE TABLE integer_values (id INTEGER, value INTEGER);"
    "CREATE TABLE varchar_values (id INTEGER, value TEXT);"
    "CREATE TABLE descriptions (id INTEGER, description TEXT);"
    "CREATE TABLE descriptions_language (id INTEGER, language INTEGER, description_id INTEGER);";

}  // namespace

// Members are built in declaration order, so the temporary folder exists before m_root points
// VSX_ROOT at its path.
CTokenFixture::CTokenFixture()
    : m_dir("tokens"),
      m_root("VSX_ROOT", m_dir.Path().c_str()),
      m_programData("ProgramData", "C:\\ProgramData")
{
    std::filesystem::create_directories(TvsxDir());
    std::filesystem::create_directories(m_dir.Join("c/temp"));
    // The recorder outlives each fixture, so messages from an earlier test are dropped here.
    g_messages.Clear();
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        g_hook = nullptr;
    }
    m_previousHandler = qInstallMessageHandler(CaptureMessage);
}

CTokenFixture::~CTokenFixture()
{
    qInstallMessageHandler(m_previousHandler);
    // Qt's own complaints (connection names, drivers, queries) mean misuse.
    for (const QtMessage& message : Messages()) {
        // rfind(prefix, 0) is a starts-with test: it returns 0 only when the text begins with the
        // prefix.
        EXPECT_NE(0u, message.second.rfind("QSql", 0)) << message.second;
        EXPECT_NE(0u, message.second.rfind("QSQLITE", 0)) << message.second;
    }
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = nullptr;
}

void CTokenFixture::BuildDb(const std::string& rows)
{
    dadutest::CSqliteFile db(DbPath(), dadutest::CSqliteFile::Mode::Create);
    // Schema and rows run as one script. On failure the test stops with SQLite's error, and ASSERT
    // returns from this void method.
    ASSERT_TRUE(db.Run(std::string(kSchema) + rows)) << db.Error();
}

void CTokenFixture::WriteJson(const std::string& text)
{
    ASSERT_TRUE(dadutest::WriteFile(JsonPath(), text));
}

std::vector<QtMessage> CTokenFixture::Messages() const
{
    return g_messages.Snapshot();
}

void CTokenFixture::ClearMessages()
{
    g_messages.Clear();
}

int CTokenFixture::Count(QtMsgType type, const std::string& text) const
{
    int count = 0;
    for (const QtMessage& message : Messages()) {
        if (message.first == type && message.second == text)
            ++count;
    }
    return count;
}

void CTokenFixture::SetMessageHook(std::function<void(QtMsgType, const std::string&)> hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

std::string CTokenFixture::JsonToken(const std::string& name, int type, const std::string& valueJson,
                                     const std::string& descr)
{
    // Strings are pasted in without escaping, so names and descriptions must hold no quotes or
    // backslashes. valueJson must already be JSON, for example "\"3021\"" for a text value.
    return "{\"Descr\": \"" + descr + "\", \"Name\": \"" + name + "\", \"Type\": " + std::to_string(type) +
           ", \"Value\": " + valueJson + "}";
}

std::string CTokenFixture::JsonFile(const std::vector<std::string>& tokens)
{
    // The fixed lastsave and one-line layout differ from what the store writes, so an unchanged
    // file shows it was not rewritten.
    std::string text = "{\"lastsave\": \"20260101_000000\", \"tokens\": [";
    for (std::size_t i = 0; i < tokens.size(); ++i)
        text += (i ? ", " : "") + tokens[i];
    return text + "], \"version\": \"1\"}\n";
}

#include "CTokenFixture.h"

#include <QtCore/QString>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>

namespace {

std::mutex g_messagesMutex;
std::vector<QtMessage> g_messages;
std::function<void(QtMsgType, const std::string&)> g_hook;

void CaptureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    const std::string bytes = text.toStdString();
    std::function<void(QtMsgType, const std::string&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.emplace_back(type, bytes);
        hook = g_hook;
    }
    if (hook)
        hook(type, bytes);
}

const char* const kSchema =
    "CREATE TABLE token_value (token TEXT, value_id INTEGER, description_id INTEGER);"
    "CREATE TABLE float_values (id INTEGER, value REAL);"
    "CREATE TABLE integer_values (id INTEGER, value INTEGER);"
    "CREATE TABLE varchar_values (id INTEGER, value TEXT);"
    "CREATE TABLE descriptions (id INTEGER, description TEXT);"
    "CREATE TABLE descriptions_language (id INTEGER, language INTEGER, description_id INTEGER);";

}  // namespace

CTokenFixture::CTokenFixture()
    : m_dir("tokens"),
      m_root("VSX_ROOT", m_dir.Path().c_str()),
      m_programData("ProgramData", "C:\\ProgramData")
{
    std::filesystem::create_directories(TvsxDir());
    std::filesystem::create_directories(m_dir.Join("c/temp"));
    {
        std::lock_guard<std::mutex> lock(g_messagesMutex);
        g_messages.clear();
        g_hook = nullptr;
    }
    m_previousHandler = qInstallMessageHandler(CaptureMessage);
}

CTokenFixture::~CTokenFixture()
{
    qInstallMessageHandler(m_previousHandler);
    // Qt's own complaints (connection names, drivers, queries) mean misuse.
    for (const QtMessage& message : Messages()) {
        EXPECT_NE(0u, message.second.rfind("QSql", 0)) << message.second;
        EXPECT_NE(0u, message.second.rfind("QSQLITE", 0)) << message.second;
    }
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_hook = nullptr;
}

void CTokenFixture::BuildDb(const std::string& rows)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(DbPath().c_str(), &db));
    char* error = nullptr;
    const std::string sql = std::string(kSchema) + rows;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(SQLITE_OK, rc) << message;
}

void CTokenFixture::WriteJson(const std::string& text)
{
    ASSERT_TRUE(dadutest::WriteFile(JsonPath(), text));
}

std::vector<QtMessage> CTokenFixture::Messages() const
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    return g_messages;
}

void CTokenFixture::ClearMessages()
{
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.clear();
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
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_hook = std::move(hook);
}

std::string CTokenFixture::JsonToken(const std::string& name, int type, const std::string& valueJson,
                                     const std::string& descr)
{
    return "{\"Descr\": \"" + descr + "\", \"Name\": \"" + name + "\", \"Type\": " + std::to_string(type) +
           ", \"Value\": " + valueJson + "}";
}

std::string CTokenFixture::JsonFile(const std::vector<std::string>& tokens)
{
    std::string text = "{\"lastsave\": \"20260101_000000\", \"tokens\": [";
    for (std::size_t i = 0; i < tokens.size(); ++i)
        text += (i ? ", " : "") + tokens[i];
    return text + "], \"version\": \"1\"}\n";
}

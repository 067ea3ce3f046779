/*
 * The token store answers lookups of named run-time parameters from a shared JSON file. When that
 * file is absent, start-up builds it from the token database. Every lookup rereads the file under
 * the cross-process lock, and parses again only when the bytes differ from the last successful
 * parse; m_parsedBytes and m_mapFromParsedBytes record that. A failed lookup is logged and
 * appended to the missing-tokens file. startUp must run before lookups can succeed, because
 * readJson fails while the file is missing.
 */
#include "CGetToken.h"

#include "CDurableFile.h"
#include "CEnvironment.h"
#include "CFileSystem.h"
#include "CPlatformPath.h"
#include "CTokenDocument.h"
#include "CTokenFileLock.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QtDebug>

#include <exception>
#include <unistd.h>

namespace {

const char* const kMissingTokensFile = "c:/temp/missingtokens.txt";
const char* const kJsonFileName = "VSXTokens.json";

/// A system path as a name QFile can open.
QString NativeName(const std::string& systemPath)
{
    return QFile::decodeName(QByteArray::fromStdString(CPlatformPath::ToNative(systemPath)));
}

std::string JsonFilePath()
{
    return CGetToken::programDataPath() + kJsonFileName;
}

}  // namespace

// A second startUp runs when the first returns -1, and its result is ignored. If both fail, later
// lookups still try readJson and otherwise return 0 or empty text.
CGetToken::CGetToken()
{
    if (startUp() != 0)
        startUp();
}

CGetToken::~CGetToken() = default;

CGetToken& CGetToken::Process()
{
    // This function-local static is built on the first call of Process, and C++ makes that
    // initialisation thread-safe.
    static CGetToken store;
    return store;
}

std::string CGetToken::programDataPath()
{
    const QString programData = QString::fromLocal8Bit(CEnvironment::Get("ProgramData").c_str());
    // The ProgramData environment value is followed by two fixed directory levels, and the result
    // always ends in a backslash.
    const QString path = QStringLiteral("%1\\Torvane Hydro\\").arg(programData) + QStringLiteral("tvsx\\");
    return path.toLocal8Bit().toStdString();
}

int32_t CGetToken::startUp()
{
    // The log is opened only on the first pass, so a retried startUp keeps that handle. When
    // fdopen fails the descriptor is closed, and reportMissing then writes nothing.
    if (!m_missingTokens) {
        const int fd = CDurableFile::OpenScratch(kMissingTokensFile, false, true);
        if (fd >= 0) {
            m_missingTokens.reset(::fdopen(fd, "a"));
            if (!m_missingTokens)
                ::close(fd);
        }
    }

    // The database is consulted only when the file is absent. An existing file, even one that
    // cannot be parsed, goes straight to readJson.
    if (!CFileSystem::Exists(JsonFilePath())) {
        if (!m_tokenDb.Open())
            return -1;
        // The map is loaded from the database and the file written only while the map is still
        // empty.
        if (m_tokens.empty()) {
            qDebug("Init tokens. Empty list");
            if (loadFromDatabase() == 0) {
                qWarning("No tokens in database");
                return -1;
            }
            saveJson();
        }
    }
    return readJson() ? 0 : -1;
}

bool CGetToken::readJson()
{
    // The lock is held through the read and the parse, and is released by the destructor on every
    // return path.
    const CTokenFileLock lock;
    if (!lock.Held())
        return false;
    try {
        qDebug("Read json file");
        QFile file(NativeName(JsonFilePath()));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Couldn't open file.");
            return false;
        }
        // Every read takes the file's bytes as they are now; only bytes that
        // differ from those of the last parse are parsed again.
        const QByteArray bytes = file.readAll();
        // Example: a second lookup with the file unchanged finds equal bytes and a true flag, so
        // it skips parsing and m_parses stays the same.
        if (!m_mapFromParsedBytes || bytes != m_parsedBytes) {
            // The flag is cleared before parsing, so a failed parse cannot leave the map claiming
            // to match any bytes.
            m_mapFromParsedBytes = false;
            ++m_parses;
            if (!CTokenDocument::Parse(bytes, m_tokens)) {
                qWarning("CGetToken - isObject is false");
                file.close();
                // Parse left the map unchanged. The unparseable file is deleted while the lock is
                // still held.
                file.remove();
                return false;
            }
            m_parsedBytes = bytes;
            m_mapFromParsedBytes = true;
        }
        file.close();

        // A file that parses but holds no tokens counts as a failed read.
        if (!m_tokens.empty()) {
            qDebug("CGetToken - read OK");
            return true;
        }
        qDebug("token size is 0");
        return false;
    } catch (const std::exception& e) {
        qDebug("%s", e.what());
    } catch (...) {
        qDebug("Unknown exception");
    }
    return false;
}

void CGetToken::saveJson()
{
    qDebug("saveJson");
    const CTokenFileLock lock;
    if (!lock.Held())
        return;
    // An empty map would leave the shared file empty, and the next reader
    // would delete it: keep what is there instead.
    if (m_tokens.empty())
        return;
    try {
        // Every process of the system reads this file: it is replaced whole,
        // never rewritten in place, so a crash leaves the old or the new one.
        const QByteArray bytes = CTokenDocument::Serialise(m_tokens, QDateTime::currentDateTime());
        // Replace fills this with a reason on failure. The in-memory map stays valid either way.
        std::string error;
        if (!CDurableFile::Replace(JsonFilePath(), bytes.constData(), static_cast<std::size_t>(bytes.size()), 0644,
                                   error)) {
            qWarning("Couldn't open save file.");
            qDebug("%s", error.c_str());
        }
    } catch (const std::exception& e) {
        qDebug("%s", e.what());
    } catch (...) {
        qDebug("Unknown exception");
    }
}

int32_t CGetToken::loadFromDatabase()
{
    // Load adds to the map without clearing it. Clearing the flag forces the next readJson to
    // parse, even if the bytes equal those of the last parse.
    m_tokenDb.Load(m_tokens);
    m_mapFromParsedBytes = false;
    // The count includes any tokens the map held before the load.
    return static_cast<int32_t>(m_tokens.size());
}

int32_t CGetToken::getDescription(const char* name, int32_t language, std::string& text, int32_t& status)
{
    // This returns -1 unless the database was opened, which startUp does only when the JSON file
    // is missing.
    return m_tokenDb.Description(name, language, text, status);
}

int32_t CGetToken::getTokValueInt(const char* name)
{
    // A null name is looked up and logged as the empty name.
    if (name == nullptr)
        name = "";
    qDebug("Get token %s", name);
    if (!readJson())
        return 0;
    const auto found = m_tokens.find(name);
    // A type mismatch counts as missing. For example, asking for an integer from a Text token
    // gives 0 and is reported.
    if (found != m_tokens.end() && found->second.type == TokenType::Integer)
        return found->second.intValue;
    qWarning("CGetToken - Not found %s", name);
    reportMissing("getTokValueInt", name);
    return 0;
}

std::string CGetToken::getTokValueStr(const char* name)
{
    if (name == nullptr)
        name = "";
    qDebug("Get token %s", name);
    if (!readJson()) {
        qWarning("CGetToken - read failed");
        return std::string();
    }
    const auto found = m_tokens.find(name);
    if (found != m_tokens.end() && found->second.type == TokenType::Text)
        return found->second.textValue;
    qWarning("CGetToken - Not found %s", name);
    reportMissing("getTokValueStr", name);
    return std::string();
}

void CGetToken::reportMissing(const char* function, const char* name)
{
    // Without the file, missing tokens appear only on qWarning.
    if (!m_missingTokens)
        return;
    std::fprintf(m_missingTokens.get(), "%s missing token %s\n", function, name);
    // Each line is flushed at once, so a crash loses none of them.
    std::fflush(m_missingTokens.get());
}

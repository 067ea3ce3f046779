#include "CGetToken.h"

#include "CByteRangeLock.h"
#include "CDurableFile.h"
#include "CEnvironment.h"
#include "CFileSystem.h"
#include "CPlatformPath.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QtDebug>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

#include <chrono>
#include <exception>
#include <thread>
#include <unistd.h>

namespace {

const char* const kTokenDatabase = "C:\\ProgramData\\Torvane Hydro\\tvsx\\tvsx.db";
const char* const kLockFile = "c:\\temp\\token.lck";
const char* const kMissingTokensFile = "c:/temp/missingtokens.txt";
const char* const kJsonFileName = "VSXTokens.json";

const int kLockTries = 100;
const std::chrono::milliseconds kLockRetryPause(100);
/// Longest description kept from the token database, in bytes.
const std::size_t kMaxDescriptionBytes = 303;

/// A system path as a name QFile and QSqlDatabase can open.
QString NativeName(const std::string& systemPath)
{
    return QFile::decodeName(QByteArray::fromStdString(CPlatformPath::ToNative(systemPath)));
}

std::string JsonFilePath()
{
    return CGetToken::programDataPath() + kJsonFileName;
}

/// The name as an SQL string body: single quotes doubled, so a quote in a
/// name cannot end the literal.
QByteArray SqlText(const char* name)
{
    QByteArray text(name != nullptr ? name : "");
    text.replace('\'', "''");
    return text;
}

/// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
void CutUtf8(std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return;
    std::size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    text.resize(length);
}

/// Result of one description lookup statement.
enum class StepResult { Failed, NoRow, Row };

/// Runs `sql` and keeps column 0 of the last row read in `value`.
StepResult RunStep(QSqlDatabase& db, const QString& sql, QVariant& value)
{
    QSqlQuery query(db);
    if (!query.exec(sql)) {
        const QSqlError error = query.lastError();
        if (error.isValid())
            qDebug("%s", qPrintable(error.text()));
        return StepResult::Failed;
    }
    bool found = false;
    while (query.next()) {
        value = query.value(0);
        found = true;
    }
    return found ? StepResult::Row : StepResult::NoRow;
}

}  // namespace

CGetToken::CGetToken()
{
    if (startUp() != 0)
        startUp();
}

CGetToken::~CGetToken()
{
    if (m_ownsConnection) {
        m_tokenDb.close();
        m_tokenDb = QSqlDatabase();
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    }
}

CGetToken& CGetToken::Process()
{
    static CGetToken store;
    return store;
}

std::string CGetToken::programDataPath()
{
    const QString programData = QString::fromLocal8Bit(CEnvironment::Get("ProgramData").c_str());
    const QString path = QStringLiteral("%1\\Torvane Hydro\\").arg(programData) + QStringLiteral("tvsx\\");
    return path.toLocal8Bit().toStdString();
}

int32_t CGetToken::startUp()
{
    if (!m_missingTokens) {
        const int fd = CDurableFile::OpenScratch(kMissingTokensFile, false, true);
        if (fd >= 0) {
            m_missingTokens.reset(::fdopen(fd, "a"));
            if (!m_missingTokens)
                ::close(fd);
        }
    }

    if (!CFileSystem::Exists(JsonFilePath())) {
        if (!m_tokenDb.isValid()) {
            const QString connection = QLatin1String(QSqlDatabase::defaultConnection);
            if (QSqlDatabase::contains(connection)) {
                m_tokenDb = QSqlDatabase::database(connection, false);
            } else {
                m_tokenDb = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
                m_ownsConnection = true;
            }
        }
        if (!m_tokenDb.isOpen()) {
            m_tokenDb.setDatabaseName(NativeName(kTokenDatabase));
            // Read only: a missing tvsx.db must not be created empty.
            m_tokenDb.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (!m_tokenDb.open()) {
                const QString ignored = m_tokenDb.lastError().text();
                Q_UNUSED(ignored);
                return -1;
            }
        }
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

bool CGetToken::takeLock(CByteRangeLock& lock)
{
    if (!lock.Create(kLockFile)) {
        qWarning("Error creating handle to new file.");
        return false;
    }
    for (int tries = 0; tries < kLockTries; ++tries) {
        if (lock.TryLock(0, 256)) {
            qDebug("File lock secured");
            return true;
        }
        qDebug("File lock failed. Sleep some");
        std::this_thread::sleep_for(kLockRetryPause);
    }
    qWarning("File lock failed. Giving up after 100 tries");
    lock.Close();
    return false;
}

bool CGetToken::readJson()
{
    CByteRangeLock lock;
    if (!takeLock(lock))
        return false;
    try {
        qDebug("Read json file");
        QFile file(NativeName(JsonFilePath()));
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning("Couldn't open file.");
            return false;
        }
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        if (!document.isObject()) {
            qWarning("CGetToken - isObject is false");
            file.close();
            file.remove();
            return false;
        }
        file.close();

        const QJsonArray tokens = document.object().value(QLatin1String("tokens")).toArray();
        m_tokens.clear();
        for (const QJsonValue& element : tokens) {
            const QJsonObject object = element.toObject();
            if (object.isEmpty())
                continue;
            const std::string name = object.value(QLatin1String("Name")).toString().toStdString();
            const QString value = object.value(QLatin1String("Value")).toString();
            TokenRecord record;
            record.description = object.value(QLatin1String("Descr")).toString().toStdString();
            record.type = object.value(QLatin1String("Type")).toInt(0);
            bool ok = false;
            switch (record.type) {
            case 1:
                record.floatValue = value.toDouble(&ok);
                if (!ok)
                    record.floatValue = 0.0;
                break;
            case 2:
                record.intValue = value.toInt(&ok, 10);
                if (!ok)
                    record.intValue = 0;
                break;
            case 3:
                record.textValue = value.toLocal8Bit().toStdString();
                break;
            default:
                break;
            }
            m_tokens[name] = record;
        }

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
    CByteRangeLock lock;
    if (!takeLock(lock))
        return;
    // An empty map would leave the shared file empty, and the next reader
    // would delete it: keep what is there instead.
    if (m_tokens.empty())
        return;
    try {
        QJsonArray tokens;
        for (const auto& entry : m_tokens) {
            const TokenRecord& record = entry.second;
            QString value;
            switch (record.type) {
            case 1:
                value = QString::number(record.floatValue, 'g', 6);
                break;
            case 2:
                value = QString::number(record.intValue);
                break;
            case 3:
                value = QString::fromLocal8Bit(record.textValue.c_str(), static_cast<int>(record.textValue.size()));
                break;
            default:
                break;
            }
            QJsonObject token;
            token.insert(QLatin1String("Descr"), QString::fromStdString(record.description));
            token.insert(QLatin1String("Name"), QString::fromStdString(entry.first));
            token.insert(QLatin1String("Type"), record.type);
            token.insert(QLatin1String("Value"), value);
            tokens.append(token);
        }
        QJsonObject root;
        root.insert(QLatin1String("version"), QStringLiteral("1"));
        root.insert(QLatin1String("lastsave"),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")));
        root.insert(QLatin1String("tokens"), tokens);
        // Every process of the system reads this file: it is replaced whole,
        // never rewritten in place, so a crash leaves the old or the new one.
        const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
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
    static const char* const queries[] = {
        "select value_id, token, float_values.value from token_value inner join float_values on token_value.value_id = float_values.id",
        "select value_id, token, integer_values.value from token_value inner join integer_values on token_value.value_id = integer_values.id",
        "select value_id, token, varchar_values.value from token_value inner join varchar_values on token_value.value_id = varchar_values.id",
    };
    for (int type = 1; type <= 3; ++type) {
        QSqlQuery query(m_tokenDb);
        if (!m_tokenDb.isOpen() || !query.exec(QLatin1String(queries[type - 1])))
            continue;
        while (query.next()) {
            TokenRecord record;
            record.type = type;
            if (type == 1)
                record.floatValue = static_cast<double>(query.value(2).toFloat());
            else if (type == 2)
                record.intValue = query.value(2).toInt();
            else
                record.textValue = query.value(2).toString().toLocal8Bit().toStdString();
            const std::string name = query.value(1).toString().toStdString();

            std::string description;
            int32_t status = -1;
            if (getDescription(name.c_str(), 3, description, status) == 0)
                record.description = description;
            m_tokens[name] = record;
        }
    }
    return static_cast<int32_t>(m_tokens.size());
}

int32_t CGetToken::getDescription(const char* name, int32_t language, std::string& text, int32_t& status)
{
    status = -1;
    if (!m_tokenDb.isOpen())
        return -1;

    QVariant group;
    StepResult step = RunStep(m_tokenDb,
        QString::asprintf("select description_id from token_value where token=upper('%s')",
                          SqlText(name).constData()),
        group);
    if (step == StepResult::Failed)
        return -1;

    QByteArray description;
    if (step == StepResult::Row) {
        QVariant descriptionId;
        step = RunStep(m_tokenDb,
            QString::asprintf("select description_id from descriptions_language where id='%i' and language='%i'",
                              group.toInt(), language),
            descriptionId);
        if (step == StepResult::Failed)
            return -1;
        if (step == StepResult::Row) {
            QVariant value;
            if (RunStep(m_tokenDb,
                    QString::asprintf("select description from descriptions where id='%i'", descriptionId.toInt()),
                    value) == StepResult::Row)
                description = value.toString().toUtf8();
        }
    }

    if (language == 3)
        text = description.toStdString();
    else
        text = QString::fromUtf8(description).toUtf8().toStdString();
    CutUtf8(text, kMaxDescriptionBytes);
    status = 0;
    return 0;
}

int32_t CGetToken::getTokValueInt(const char* name)
{
    if (name == nullptr)
        name = "";
    qDebug("Get token %s", name);
    if (!readJson())
        return 0;
    const auto found = m_tokens.find(name);
    if (found != m_tokens.end() && found->second.type == 2)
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
    if (found != m_tokens.end() && found->second.type == 3)
        return found->second.textValue;
    qWarning("CGetToken - Not found %s", name);
    reportMissing("getTokValueStr", name);
    return std::string();
}

void CGetToken::reportMissing(const char* function, const char* name)
{
    if (!m_missingTokens)
        return;
    std::fprintf(m_missingTokens.get(), "%s missing token %s\n", function, name);
    std::fflush(m_missingTokens.get());
}

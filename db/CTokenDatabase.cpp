/*
 * This reads the SQLite token database through Qt SQL on the default connection. Open takes over
 * an existing default connection or adds one, then opens the file read-only. Load runs three join
 * queries. For each row it builds a record and fetches the language 3 description through
 * Description. Description chains three lookups, from token to description group, to description
 * id, to text, each through RunStep, and then cuts the text to a byte limit. The destructor
 * removes the connection only when Open added it.
 */
#include "CTokenDatabase.h"

#include "CPlatformPath.h"

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QtDebug>
#include <QtSql/QSqlError>
#include <QtSql/QSqlQuery>

namespace {

const char* const kTokenDatabase = "C:\\ProgramData\\Torvane Hydro\\tvsx\\tvsx.db";
/// Longest description kept from the token database, in bytes.
const std::size_t kMaxDescriptionBytes = 303;

/// The name as an SQL string body: single quotes doubled, so a quote in a
/// name cannot end the literal.
QByteArray SqlText(const char* name)
{
    // A null name becomes empty. Quotes are doubled, for example a'b becomes a''b.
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
    // A text longer than the limit has a byte at index limit, and the loop steps back over UTF-8
    // continuation bytes (10xxxxxx). For example, with a limit of 303 and a two-byte character
    // starting at 302, the length becomes 302.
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
    // With several rows the last one wins; with none, value is left untouched.
    while (query.next()) {
        value = query.value(0);
        found = true;
    }
    return found ? StepResult::Row : StepResult::NoRow;
}

}  // namespace

CTokenDatabase::~CTokenDatabase()
{
    // A connection that was taken over belongs to other code and is left open.
    if (m_ownsConnection) {
        m_db.close();
        // The handle is released before removeDatabase, so this object keeps no reference to the
        // connection being removed.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    }
}

bool CTokenDatabase::Open()
{
    if (!m_db.isValid()) {
        const QString connection = QLatin1String(QSqlDatabase::defaultConnection);
        // An existing default connection is reused without opening it here.
        if (QSqlDatabase::contains(connection)) {
            m_db = QSqlDatabase::database(connection, false);
        } else {
            m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
            m_ownsConnection = true;
        }
    }
    // An already open connection keeps its name and options.
    if (m_db.isOpen())
        return true;
    m_db.setDatabaseName(
        QFile::decodeName(QByteArray::fromStdString(CPlatformPath::ToNative(kTokenDatabase))));
    // Read only: a missing tvsx.db must not be created empty.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!m_db.open()) {
        // The error text is fetched but not used; the caller sees only false.
        const QString ignored = m_db.lastError().text();
        Q_UNUSED(ignored);
        return false;
    }
    return true;
}

void CTokenDatabase::Load(TokenMap& tokens)
{
    static const struct {
        int32_t type;
        const char* sql;
    } queries[] = {
        {TokenType::Float, "select value_id, token, float_values.value from token_value inner join float_values on "
                           "token_value.value_id = float_values.id"},
        {TokenType::Integer, "select value_id, token, integer_values.value from token_value inner join "
                             "integer_values on token_value.value_id = integer_values.id"},
        {TokenType::Text, "select value_id, token, varchar_values.value from token_value inner join varchar_values "
                          "on token_value.value_id = varchar_values.id"},
    };
    // A closed database or a failing query skips that table, and the other tables still load.
    for (const auto& table : queries) {
        QSqlQuery query(m_db);
        if (!m_db.isOpen() || !query.exec(QLatin1String(table.sql)))
            continue;
        while (query.next()) {
            TokenRecord record;
            record.type = table.type;
            // Floating values pass through float, so they carry float precision even though they
            // are stored as double.
            if (table.type == TokenType::Float)
                record.floatValue = static_cast<double>(query.value(2).toFloat());
            else if (table.type == TokenType::Integer)
                record.intValue = query.value(2).toInt();
            else
                record.textValue = query.value(2).toString().toLocal8Bit().toStdString();
            // Description compares the stored token with upper() of this name.
            const std::string name = query.value(1).toString().toStdString();

            std::string description;
            // A failed lookup leaves the description empty. A token with no description rows also
            // gets empty text, with a return of 0.
            int32_t status = -1;
            if (Description(name.c_str(), 3, description, status) == 0)
                record.description = description;
            // An earlier table's entry of the same name is replaced.
            tokens[name] = record;
        }
    }
}

int32_t CTokenDatabase::Description(const char* name, int32_t language, std::string& text, int32_t& status)
{
    status = -1;
    if (!m_db.isOpen())
        return -1;

    QVariant group;
    // The statement is formatted as text with the escaped name quoted inside it.
    StepResult step = RunStep(m_db,
        QString::asprintf("select description_id from token_value where token=upper('%s')",
                          SqlText(name).constData()),
        group);
    if (step == StepResult::Failed)
        return -1;

    QByteArray description;
    // Any step that finds no row ends in an empty description that still succeeds. For example, an
    // unknown token gives "" and returns 0.
    if (step == StepResult::Row) {
        QVariant descriptionId;
        step = RunStep(m_db,
            QString::asprintf("select description_id from descriptions_language where id='%i' and language='%i'",
                              group.toInt(), language),
            descriptionId);
        if (step == StepResult::Failed)
            return -1;
        if (step == StepResult::Row) {
            QVariant value;
            if (RunStep(m_db,
                    QString::asprintf("select description from descriptions where id='%i'", descriptionId.toInt()),
                    value) == StepResult::Row)
                description = value.toString().toUtf8();
        }
    }

    // Language 3 keeps the bytes as they are; other languages are decoded and re-encoded as UTF-8.
    if (language == 3)
        text = description.toStdString();
    else
        text = QString::fromUtf8(description).toUtf8().toStdString();
    // The cut applies to every language, so text never exceeds 303 bytes.
    CutUtf8(text, kMaxDescriptionBytes);
    status = 0;
    return 0;
}

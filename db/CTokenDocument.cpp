/*
 * This converts between the JSON token file and a token map. Parse requires an object root, reads
 * its "tokens" array, keys each element by Name, and decodes Type and Value through RecordOf.
 * Serialise does the reverse, writing each record with Descr, Name, Type and Value, plus version
 * and lastsave at the root. Values are stored as strings, and numbers that fail to parse become 0.
 */
#include "CTokenDocument.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

namespace {

/// A token from one element of the "tokens" array.
TokenRecord RecordOf(const QJsonObject& object)
{
    // A non-string Value gives empty text, which later parses as 0.
    const QString value = object.value(QLatin1String("Value")).toString();
    TokenRecord record;
    record.description = object.value(QLatin1String("Descr")).toString().toStdString();
    // A missing Type gives None, and the record keeps no value.
    record.type = object.value(QLatin1String("Type")).toInt(TokenType::None);
    bool ok = false;
    switch (record.type) {
    case TokenType::Float:
        record.floatValue = value.toDouble(&ok);
        if (!ok)
            record.floatValue = 0.0;
        break;
    case TokenType::Integer:
        // The value is read in base 10 only. For example, "12abc" or "0x10" gives 0.
        record.intValue = value.toInt(&ok, 10);
        if (!ok)
            record.intValue = 0;
        break;
    case TokenType::Text:
        record.textValue = value.toLocal8Bit().toStdString();
        break;
    default:
        break;
    }
    return record;
}

/// A token's value as the file writes it.
QString ValueText(const TokenRecord& record)
{
    switch (record.type) {
    case TokenType::Float:
        // Six significant digits are written, so 3.14159265 is saved as "3.14159" and reloads with
        // that precision.
        return QString::number(record.floatValue, 'g', 6);
    case TokenType::Integer:
        return QString::number(record.intValue);
    case TokenType::Text:
        return QString::fromLocal8Bit(record.textValue.c_str(), static_cast<int>(record.textValue.size()));
    default:
        return QString();
    }
}

}  // namespace

bool CTokenDocument::Parse(const QByteArray& bytes, TokenMap& tokens)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return false;
    // A missing "tokens" member gives an empty array, hence an empty map and true.
    const QJsonArray elements = document.object().value(QLatin1String("tokens")).toArray();
    // The map is cleared only after the root has been checked, so a false return leaves it intact.
    tokens.clear();
    for (const QJsonValue& element : elements) {
        const QJsonObject object = element.toObject();
        if (object.isEmpty())
            continue;
        // An element without Name is keyed under the empty name.
        tokens[object.value(QLatin1String("Name")).toString().toStdString()] = RecordOf(object);
    }
    return true;
}

QByteArray CTokenDocument::Serialise(const TokenMap& tokens, const QDateTime& savedAt)
{
    QJsonArray elements;
    for (const auto& entry : tokens) {
        const TokenRecord& record = entry.second;
        QJsonObject token;
        token.insert(QLatin1String("Descr"), QString::fromStdString(record.description));
        token.insert(QLatin1String("Name"), QString::fromStdString(entry.first));
        // Type is written as a JSON number, which RecordOf reads back with toInt.
        token.insert(QLatin1String("Type"), record.type);
        token.insert(QLatin1String("Value"), ValueText(record));
        elements.append(token);
    }
    QJsonObject root;
    root.insert(QLatin1String("version"), QStringLiteral("1"));
    // The format is year, month and day, an underscore, then hours, minutes and seconds.
    root.insert(QLatin1String("lastsave"), savedAt.toString(QStringLiteral("yyyyMMdd_hhmmss")));
    root.insert(QLatin1String("tokens"), elements);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

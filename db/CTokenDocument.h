#pragma once
// The shared token file's JSON form, without any I/O: the file's bytes to a
// token map, and a token map to the bytes of a new file (indented, members in
// key order, tokens in name order, values as text).
// Thread affinity: stateless; any thread.

#include "TokenRecord.h"

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>

#include <map>
#include <string>

class CTokenDocument {
public:
    using TokenMap = std::map<std::string, TokenRecord>;

    /// False when the bytes are not a JSON object, and then `tokens` is left
    /// as it was. Otherwise `tokens` holds the file's tokens: emptied first,
    /// an element of an earlier name replaced by a later one, non-objects and
    /// empty objects skipped.
    [[nodiscard]] static bool Parse(const QByteArray& bytes, TokenMap& tokens);
    /// The file for `tokens`, saved at `savedAt` (local time).
    static QByteArray Serialise(const TokenMap& tokens, const QDateTime& savedAt);
};

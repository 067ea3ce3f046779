/*
 * Holds the lines of a sha256sum-style list in file order. A line that parses as a digest and a
 * name becomes an entry; every other non-empty line is kept verbatim with an empty digest, so Text
 * writes it back unchanged. Digest, Set and Rename look only at entries, and only at the first
 * entry with a given name.
 */
#include "CSha256Sums.h"

#include <cstddef>

namespace {

bool IsDigest(const std::string& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

CSha256Sums::CSha256Sums(const std::string& text)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
        if (line.size() > 66 && IsDigest(line.substr(0, 64)) && line[64] == ' ' &&
            (line[65] == ' ' || line[65] == '*'))
            m_lines.push_back({line.substr(0, 64), line.substr(66)});
        else
            m_lines.push_back({std::string(), line});
    }
}

bool CSha256Sums::Listable(const std::string& name)
{
    // A line break would split the line that Text writes; slashes and backslashes are refused as
    // well.
    return !name.empty() && name.find_first_of("/\\\n\r") == std::string::npos;
}

bool CSha256Sums::Set(const std::string& name, const std::string& digest)
{
    if (!Listable(name) || !IsDigest(digest))
        return false;
    for (SLine& line : m_lines) {
        if (!line.digest.empty() && line.name == name) {
            line.digest = digest;
            return true;
        }
    }
    // A new name goes at the end, so the existing lines keep their order.
    m_lines.push_back({digest, name});
    return true;
}

bool CSha256Sums::Rename(const std::string& oldName, const std::string& newName)
{
    if (!Listable(newName))
        return false;
    for (SLine& line : m_lines) {
        if (!line.digest.empty() && line.name == oldName) {
            line.name = newName;
            return true;
        }
    }
    return false;
}

std::string CSha256Sums::Digest(const std::string& name) const
{
    for (const SLine& line : m_lines)
        if (!line.digest.empty() && line.name == name)
            return line.digest;
    return std::string();
}

std::vector<std::string> CSha256Sums::Names() const
{
    std::vector<std::string> names;
    for (const SLine& line : m_lines)
        if (!line.digest.empty())
            names.push_back(line.name);
    return names;
}

std::string CSha256Sums::Text() const
{
    std::string text;
    // Every entry is written in text mode with two spaces, so an entry read in binary mode
    // ("*name") comes back in text mode.
    for (const SLine& line : m_lines)
        text += line.digest.empty() ? line.name + "\n" : line.digest + "  " + line.name + "\n";
    return text;
}

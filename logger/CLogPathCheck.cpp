#include "CLogPathCheck.h"

#include <algorithm>
#include <vector>

namespace {

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

/// The components of `rest`, separators of either kind, empty ones skipped.
std::vector<std::string> Components(const std::string& rest)
{
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end]))
            ++end;
        if (end > pos)
            parts.push_back(rest.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

}  // namespace

bool CLogPathCheck::IsControl(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

std::optional<std::string> CLogPathCheck::Folder(const std::string& folder)
{
    if (std::any_of(folder.begin(), folder.end(), IsControl))
        return std::nullopt;

    // The root that ".." may not climb above, and the components below it.
    std::string root;
    std::vector<std::string> below;
    if (folder.size() >= 2 && IsDriveLetter(folder[0]) && folder[1] == ':') {
        // "C:name" is relative to a current folder of the drive: not a place.
        if (folder.size() > 2 && !IsSeparator(folder[2]))
            return std::nullopt;
        root = folder.substr(0, 2);
        below = Components(folder.substr(2));
    } else if (folder.size() >= 2 && IsSeparator(folder[0]) && IsSeparator(folder[1])) {
        std::vector<std::string> parts = Components(folder.substr(2));
        // Server and share are names, never "." or "..".
        if (parts.size() < 2 || parts[0] == "." || parts[0] == ".." || parts[1] == "." || parts[1] == "..")
            return std::nullopt;
        root = "\\\\" + parts[0] + "\\" + parts[1];
        below.assign(parts.begin() + 2, parts.end());
    } else {
        return std::nullopt;
    }

    bool dotted = false;
    std::vector<std::string> kept;
    for (const std::string& part : below) {
        if (part == ".") {
            dotted = true;
        } else if (part == "..") {
            dotted = true;
            if (kept.empty())
                return std::nullopt;
            kept.pop_back();
        } else {
            kept.push_back(part);
        }
    }
    if (!dotted)
        return folder;
    std::string applied = root;
    for (const std::string& part : kept)
        applied += "\\" + part;
    // "C:" alone would name the drive's current folder; the drive's root is meant.
    if (kept.empty() && root.size() == 2)
        applied += "\\";
    return applied;
}

bool CLogPathCheck::Template(const std::string& fileTemplate)
{
    if (fileTemplate == "." || fileTemplate == "..")
        return false;
    return std::none_of(fileTemplate.begin(), fileTemplate.end(),
                        [](char c) { return c == '\\' || c == '/' || c == ':' || IsControl(c); });
}

#include "CPlatformPath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool EqualsIgnoringCase(const std::string& a, const char* b)
{
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0' || AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    }
    return b[i] == '\0';
}

bool EntryExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

/// The entry of `folder` whose name equals `name` ignoring ASCII case; the
/// smallest such name when several do, so the choice does not depend on the
/// directory order. Empty when none does.
std::string FindIgnoringCase(const std::string& folder, const std::string& name)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
    if (!dir)
        return std::string();
    std::string best;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (EqualsIgnoringCase(name, entry->d_name) && (best.empty() || best > entry->d_name))
            best = entry->d_name;
    }
    return best;
}

/// Joins `rest` (slash-separated, repeated slashes allowed) onto `base`,
/// replacing each component that has no exact match by the entry of its
/// folder that matches it ignoring case. Once a component does not exist,
/// the remaining ones are appended as written.
std::string ResolveComponents(std::string base, const std::string& rest, bool trailingSlash)
{
    bool resolving = true;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t end = rest.find('/', pos);
        if (end == std::string::npos)
            end = rest.size();
        if (end > pos) {
            std::string component = rest.substr(pos, end - pos);
            std::string candidate = base.empty() ? component
                                  : (base.back() == '/' ? base + component : base + "/" + component);
            if (resolving && !EntryExists(candidate)) {
                const std::string match = FindIgnoringCase(base, component);
                if (match.empty()) {
                    resolving = false;
                } else {
                    candidate = base.empty() ? match
                              : (base.back() == '/' ? base + match : base + "/" + match);
                }
            }
            base = candidate;
        }
        pos = end + 1;
    }
    if (trailingSlash && !base.empty() && base.back() != '/')
        base += '/';
    return base;
}

}  // namespace

std::string CPlatformPath::Root()
{
    const char* root = std::getenv("VSX_ROOT");
    if (root == nullptr || *root == '\0')
        return "/var/lib/vsx";
    return root;
}

std::string CPlatformPath::ToNative(const std::string& systemPath)
{
    std::string path = systemPath;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    if (path.empty())
        return path;

    const bool trailingSlash = path.back() == '/';
    // The root is taken as configured; below it the drive folder and
    // everything else are matched ignoring case.
    std::string root = Root();
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        const std::string rest = std::string(1, AsciiLower(path[0])) + "/" + path.substr(2);
        return ResolveComponents(root, rest, trailingSlash || path.size() == 2);
    }
    // A network path is a folder of the system too, never the file system's
    // root: "\\server\share\rest" is Root() + "/unc/server/share/rest".
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/')
        return ResolveComponents(root, std::string(kNetworkFolder) + "/" + path.substr(2), trailingSlash);
    if (path[0] == '/')
        return ResolveComponents("/", path.substr(1), trailingSlash);
    return ResolveComponents(std::string(), path, trailingSlash);
}

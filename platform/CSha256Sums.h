#pragma once
// The lines of a folder's SHA256SUMS file, in the format sha256sum writes and
// checks ("<64 hex digits>  <name>"), one per file named relative to the
// folder. Lines this class does not understand are kept as they are.
// Thread affinity: a value; one thread at a time.

#include <string>
#include <vector>

class CSha256Sums {
public:
    static constexpr const char* kFileName = "SHA256SUMS";

    /// Reads the lines of a SHA256SUMS text.
    explicit CSha256Sums(const std::string& text = std::string());

    /// The line of `name` gets `digest` (64 lower-case hex digits); a name
    /// that is not yet listed is added at the end. False for a name that
    /// cannot stand in a line (empty, a separator, a line end).
    bool Set(const std::string& name, const std::string& digest);
    /// The line of `oldName` now names `newName`; false when it is not listed.
    bool Rename(const std::string& oldName, const std::string& newName);
    /// The digest listed for `name`, or empty.
    std::string Digest(const std::string& name) const;
    /// Every name listed, in file order.
    std::vector<std::string> Names() const;

    std::string Text() const;

    /// True for a name that can stand in a line.
    static bool Listable(const std::string& name);

private:
    struct SLine {
        std::string digest;  ///< empty: a line kept as it is
        std::string name;    ///< the whole line when digest is empty
    };
    std::vector<SLine> m_lines;
};

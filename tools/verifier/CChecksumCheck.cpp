/*
 * Checks a folder against its SHA-256 list. Each listed file is hashed and compared, then the
 * folder is scanned for .thb files the list does not name. A missing list is reported, but the
 * scan still runs. Counts go into the returned report and one line per finding goes to out.
 */
#include "CChecksumCheck.h"

#include "CFileDigest.h"
#include "CSha256Sums.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

SChecksumReport CChecksumCheck::Check(const std::string& folder, std::ostream& out, bool quiet)
{
    SChecksumReport report;
    std::ifstream in(folder + "/" + CSha256Sums::kFileName, std::ios::binary);
    report.sumsFound = static_cast<bool>(in);
    if (!report.sumsFound)
        out << folder << "/" << CSha256Sums::kFileName << ": missing\n";
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    const CSha256Sums sums(text.str());

    std::set<std::string> listed;
    for (const std::string& name : sums.Names()) {
        listed.insert(name);
        const std::string digest = CFileDigest::Sha256OfPath(folder + "/" + name);
        // An empty digest is taken as a failure to open or read the file, and is counted as failed
        // like a mismatch.
        if (digest.empty()) {
            ++report.failed;
            out << name << ": FAILED open or read\n";
        } else if (digest != sums.Digest(name)) {
            ++report.failed;
            out << name << ": FAILED\n";
        } else {
            ++report.ok;
            if (!quiet)
                out << name << ": OK\n";
        }
    }

    std::vector<std::string> unlisted;
    // If the folder cannot be opened, dir is null and the scan is skipped; closedir runs when dir
    // leaves scope.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
    while (dir) {
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr)
            break;
        const std::string name = entry->d_name;
        struct stat info {};
        // The name must be longer than ".thb" alone. stat follows links, so a link to a regular
        // file counts too.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".thb") == 0 && listed.count(name) == 0 &&
            stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
            unlisted.push_back(name);
    }
    // Sorted because readdir gives no set order.
    std::sort(unlisted.begin(), unlisted.end());
    for (const std::string& name : unlisted)
        out << name << ": no line in " << CSha256Sums::kFileName << "\n";
    report.unlisted = unlisted.size();
    return report;
}

// thb-verify: checks .thb files against the sensor simulator's datagrams.

#include "CChecksumCheck.h"
#include "CThbFileOrder.h"
#include "CThbVerifier.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

void Usage()
{
    std::cerr << "usage: thb-verify [--expect-first N] [--expect-count N] [--by-first-sequence]\n"
                 "                  [--quiet] FILE...\n"
                 "       thb-verify --print-order FILE...\n"
                 "       thb-verify --checksums [--quiet] FOLDER\n"
                 "Reads the files in the order given and reports received, missing,\n"
                 "duplicated, out-of-order and damaged datagrams. With\n"
                 "--by-first-sequence, reads them in the order of their first\n"
                 "datagram's sequence number (files that do not start with a datagram\n"
                 "last); --print-order prints that order, one file a line. With --checksums,\n"
                 "checks the files listed in FOLDER/SHA256SUMS and names every .thb\n"
                 "file without a line. Exit status 0 when everything is in order, 1\n"
                 "when anything is wrong, 2 on a usage error.\n";
}

// Accepts only a whole decimal string. Empty text, a leading minus (which strtoull would wrap to a
// huge value), trailing characters and out-of-range values (errno set to ERANGE) are all rejected.
// errno is cleared first so an earlier error cannot leak in.
bool ParseNumber(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return text[0] != '\0' && text[0] != '-' && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    CThbVerifier verifier;
    std::vector<std::string> files;
    bool quiet = false;
    bool checksums = false;
    bool bySequence = false;
    bool printOrder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::uint64_t value = 0;
        // A value flag given as the last argument fails the i + 1 < argc test and falls through to
        // the unknown-option branch, so the program exits with status 2.
        if ((arg == "--expect-first" || arg == "--expect-count") && i + 1 < argc) {
            if (!ParseNumber(argv[++i], value)) {
                std::cerr << "thb-verify: " << arg << " needs a number\n";
                return 2;
            }
            if (arg == "--expect-first")
                verifier.ExpectFirst(value);
            else
                verifier.ExpectCount(value);
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--by-first-sequence") {
            bySequence = true;
        } else if (arg == "--print-order") {
            printOrder = true;
        } else if (arg == "--checksums") {
            checksums = true;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            Usage();
            return 2;
        } else {
            files.push_back(arg);
        }
    }
    // --checksums takes exactly one folder, while the other modes need at least one file. The
    // expect and ordering flags have no effect in checksum mode.
    if (files.empty() || (checksums && files.size() != 1)) {
        Usage();
        return 2;
    }
    if (checksums) {
        const SChecksumReport report = CChecksumCheck::Check(files.front(), std::cout, quiet);
        std::cout << "ok=" << report.ok << " failed=" << report.failed << " unlisted=" << report.unlisted << "\n"
                  << (report.Ok() ? "OK" : "FAILED") << "\n";
        return report.Ok() ? 0 : 1;
    }
    // --print-order sorts as --by-first-sequence does, then exits with status 0 after printing,
    // without reading any datagrams past each file's header.
    if (bySequence || printOrder)
        files = CThbFileOrder::BySequence(files);
    if (printOrder) {
        for (const auto& file : files)
            std::cout << file << "\n";
        return 0;
    }
    // FeedFile's result is ignored because an unreadable file already counts as damaged and adds a
    // note, which makes the final status 1.
    for (const auto& file : files)
        verifier.FeedFile(file);
    const SVerifyReport report = verifier.Finish();
    // --quiet hides only the notes; the summary line and OK/FAILED are still printed.
    if (!quiet) {
        for (const auto& note : report.notes)
            std::cout << "  " << note << "\n";
    }
    // files counts every path given, whether it could be read or not.
    std::cout << "files=" << files.size() << " bytes=" << report.bytes
              << " received=" << report.received << " missing=" << report.missing
              << " duplicated=" << report.duplicated << " out_of_order=" << report.outOfOrder
              << " damaged=" << report.damaged << " unexpected=" << report.unexpected
              << " first=" << report.firstSequence << " last=" << report.lastSequence << "\n";
    std::cout << (report.Ok() ? "OK" : "FAILED") << "\n";
    // Ok also needs at least one intact datagram, so files holding none end with status 1.
    return report.Ok() ? 0 : 1;
}

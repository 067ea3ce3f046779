/*
 * Sorts .thb paths by a key read from each file's twelve-byte header; BySequence calls
 * FirstSequence once per path and keeps nothing between calls.
 */
#include "CThbFileOrder.h"

#include "CThbDatagram.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

std::uint64_t CThbFileOrder::FirstSequence(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head) || std::memcmp(head, "#THB", 4) != 0)
        return kNoSequence;
    return CThbDatagram::ReadU64(head + 4);
}

std::vector<std::string> CThbFileOrder::BySequence(const std::vector<std::string>& paths)
{
    std::vector<std::pair<std::uint64_t, std::string>> keyed;
    keyed.reserve(paths.size());
    for (const auto& path : paths)
        keyed.emplace_back(FirstSequence(path), path);
    // Pairs compare the key first and then the path, so files sharing a key, such as several
    // headerless ones at kNoSequence, sort by path.
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> ordered;
    ordered.reserve(keyed.size());
    for (auto& entry : keyed)
        ordered.push_back(std::move(entry.second));
    return ordered;
}

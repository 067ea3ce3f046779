#pragma once
// Command line of the sensor simulator.

#include <cstdint>
#include <string>
#include <vector>

/// What the simulator sends, where and how fast.
struct CSimOptions {
    std::string host = "127.0.0.1";
    int port = 3021;
    double rate = 1000.0;             ///< datagrams per second; 0 = as fast as possible
    std::size_t minSize = 64;
    std::size_t maxSize = 64;
    std::uint64_t count = 0;          ///< 0 = no count limit
    double duration = 0.0;            ///< seconds; 0 = no time limit
    unsigned batch = 32;              ///< datagrams per sendmmsg call
    std::uint64_t startSequence = 0;
    int pinCpu = -1;                  ///< -1 = no pinning
    int ttl = 1;                      ///< multicast TTL
    std::string interface;            ///< multicast interface address (IPv4 text)
    bool gso = false;                 ///< runs of equal-sized datagrams as one segmented send
    bool quiet = false;

    /// Parses argv; false with `error` set on a bad or incomplete command line.
    /// Without --count and --duration the simulator sends 1000 datagrams.
    static bool Parse(const std::vector<std::string>& args, CSimOptions& options,
                      std::string& error);
    static const char* Usage();

    /// Size of the datagram with this sequence: fixed, or spread over the
    /// range by the sequence so a run can be repeated.
    std::size_t SizeOf(std::uint64_t sequence) const;
};

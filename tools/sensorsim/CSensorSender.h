#pragma once
// Paced, batched sender of simulator datagrams.

#include "CSimOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

/// Totals of one run.
struct SSimSummary {
    std::uint64_t sent = 0;        ///< datagrams handed to the network
    std::uint64_t errors = 0;      ///< datagrams the network refused (their sequence is skipped)
    std::uint64_t bytes = 0;       ///< bytes sent
    std::uint64_t nextSequence = 0;
    double seconds = 0.0;          ///< from the first send to the last
};

/// Owns one UDP socket. Single-threaded, except that `stop` may be set from
/// any thread (or a signal handler) to end Run early.
class CSensorSender {
public:
    CSensorSender() = default;
    ~CSensorSender();
    CSensorSender(const CSensorSender&) = delete;
    CSensorSender& operator=(const CSensorSender&) = delete;

    /// Resolves the destination and opens the socket (multicast options for
    /// a multicast host); false with `error` set on failure.
    bool Open(const CSimOptions& options, std::string& error);

    using Progress = std::function<void(const SSimSummary&)>;
    /// Sends until the count or the duration is reached or `stop` is set;
    /// `progress` (may be empty) is called about twice a second.
    SSimSummary Run(const CSimOptions& options, const std::atomic<bool>& stop,
                    const Progress& progress = {});

private:
    int m_fd = -1;
    unsigned char m_destination[128] = {};  ///< sockaddr storage
    unsigned m_destinationSize = 0;
};

#include "CSensorSender.h"

#include "CThbDatagram.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif

namespace {

// Limits of one segmented send: the kernel takes at most 64 segments (more on
// newer kernels) and at most one IP packet's worth of payload.
constexpr unsigned kMaxSegments = 64;
constexpr std::size_t kMaxSegmentedBytes = 65507;

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void SleepUntil(double when)
{
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(when);
    ts.tv_nsec = static_cast<long>((when - double(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

}  // namespace

CSensorSender::~CSensorSender()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CSensorSender::Open(const CSimOptions& options, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(options.port);
    const int rc = getaddrinfo(options.host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        error = "cannot resolve " + options.host + ": " + gai_strerror(rc);
        return false;
    }
    std::memcpy(m_destination, found->ai_addr, found->ai_addrlen);
    m_destinationSize = found->ai_addrlen;
    const int family = found->ai_family;
    freeaddrinfo(found);

    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int sendBuffer = 4 * 1024 * 1024;
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);

    if (family == AF_INET) {
        sockaddr_in address{};
        std::memcpy(&address, m_destination, sizeof address);
        if (IN_MULTICAST(ntohl(address.sin_addr.s_addr))) {
            const unsigned char ttl = static_cast<unsigned char>(options.ttl);
            if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0) {
                error = std::string("IP_MULTICAST_TTL: ") + std::strerror(errno);
                return false;
            }
            if (!options.interface.empty()) {
                in_addr interfaceAddress{};
                if (inet_pton(AF_INET, options.interface.c_str(), &interfaceAddress) != 1) {
                    error = "bad interface address: " + options.interface;
                    return false;
                }
                if (::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress,
                                 sizeof interfaceAddress) != 0) {
                    error = std::string("IP_MULTICAST_IF: ") + std::strerror(errno);
                    return false;
                }
            }
        }
    }
    // A connected socket keeps its route: no lookup per datagram.
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(m_destination), m_destinationSize) != 0) {
        error = std::string("connect: ") + std::strerror(errno);
        return false;
    }
    return true;
}

SSimSummary CSensorSender::Run(const CSimOptions& options, const std::atomic<bool>& stop,
                               const Progress& progress)
{
    SSimSummary summary;
    summary.nextSequence = options.startSequence;
    if (m_fd < 0)
        return summary;

    // The datagrams of a batch lie end to end in one buffer. Each message is
    // one datagram, or with --gso a run of equal-sized ones that the kernel
    // cuts into datagrams (the size of each goes in a UDP_SEGMENT control).
    const unsigned batch = options.batch;
    std::vector<unsigned char> buffer(std::size_t(batch) * options.maxSize);
    std::vector<iovec> iov(batch);
    std::vector<mmsghdr> messages(batch);
    std::vector<unsigned> datagramsIn(batch);
    constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint16_t));
    std::vector<std::uint64_t> controls((std::size_t(batch) * kControlSize + 7) / 8);
    for (unsigned i = 0; i < batch; ++i) {
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // Wake-ups on time to the microsecond rather than the default 50 us slack.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Paced per group: a group spans at most half a millisecond of the rate,
    // so high rates go out in whole batches and low rates one at a time.
    unsigned group = batch;
    if (options.rate > 0.0) {
        const double perHalfMs = options.rate * 0.0005;
        group = perHalfMs < 1.0 ? 1u : perHalfMs >= double(batch) ? batch : static_cast<unsigned>(perHalfMs);
    }

    const double start = Now();
    const double end = options.duration > 0.0 ? start + options.duration : 0.0;
    double nextProgress = start + 0.5;
    std::uint64_t issued = 0;  // datagrams sent or refused so far

    while (!stop.load(std::memory_order_relaxed)) {
        if (options.count != 0 && issued >= options.count)
            break;
        double now = Now();
        if (end != 0.0 && now >= end)
            break;

        // How many datagrams go out now: a whole group once its last one is
        // due; more when the sender has fallen behind, at most a batch.
        unsigned due = batch;
        if (options.rate > 0.0) {
            std::uint64_t wanted = group;
            if (options.count != 0 && options.count - issued < wanted)
                wanted = options.count - issued;
            const double dueTime = start + double(issued + wanted - 1) / options.rate;
            if (dueTime > now) {
                SleepUntil(end != 0.0 && dueTime > end ? end : dueTime);
                continue;
            }
            const double behind = (now - start) * options.rate - double(issued);
            due = behind >= double(batch) ? batch : static_cast<unsigned>(behind) + 1;
            if (due < wanted)
                due = static_cast<unsigned>(wanted);
        }
        if (options.count != 0 && options.count - issued < due)
            due = static_cast<unsigned>(options.count - issued);

        unsigned count = 0;  // messages
        std::size_t offset = 0;
        for (unsigned i = 0; i < due; ++i) {
            const std::uint64_t sequence = summary.nextSequence + i;
            const std::size_t size = options.SizeOf(sequence);
            unsigned char* at = buffer.data() + offset;
            CThbDatagram::Encode(sequence, size, at);
            offset += size;
            if (options.gso && count > 0) {
                iovec& last = iov[count - 1];
                const std::size_t segment = last.iov_len / datagramsIn[count - 1];
                if (segment == size && datagramsIn[count - 1] < kMaxSegments &&
                    last.iov_len + size <= kMaxSegmentedBytes) {
                    last.iov_len += size;
                    ++datagramsIn[count - 1];
                    continue;
                }
            }
            iov[count].iov_base = at;
            iov[count].iov_len = size;
            datagramsIn[count] = 1;
            ++count;
        }
        for (unsigned m = 0; m < count; ++m) {
            msghdr& header = messages[m].msg_hdr;
            if (datagramsIn[m] < 2) {
                header.msg_control = nullptr;
                header.msg_controllen = 0;
                continue;
            }
            header.msg_control = reinterpret_cast<unsigned char*>(controls.data()) + m * kControlSize;
            header.msg_controllen = kControlSize;
            cmsghdr* control = CMSG_FIRSTHDR(&header);
            control->cmsg_level = SOL_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            const std::uint16_t segment = static_cast<std::uint16_t>(iov[m].iov_len / datagramsIn[m]);
            std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
        }

        unsigned done = 0;
        int retries = 0;
        while (done < count) {
            const int n = ::sendmmsg(m_fd, messages.data() + done, count - done, 0);
            if (n > 0) {
                for (int k = 0; k < n; ++k) {
                    summary.bytes += iov[done + k].iov_len;
                    summary.sent += datagramsIn[done + k];
                }
                done += static_cast<unsigned>(n);
                continue;
            }
            // A connected socket reports an ICMP "port unreachable" for an
            // earlier datagram once, on a later send: that one goes again.
            if (n < 0 && (errno == EINTR || ((errno == ENOBUFS || errno == EAGAIN || errno == ECONNREFUSED) &&
                                             retries++ < 100))) {
                if (errno != EINTR && errno != ECONNREFUSED) {
                    timespec pause{0, 100000};
                    nanosleep(&pause, nullptr);
                }
                continue;
            }
            // Refused: count the message's datagrams as errors and move past.
            summary.errors += datagramsIn[done];
            ++done;
            retries = 0;
        }
        summary.nextSequence += due;
        issued += due;

        if (progress) {
            now = Now();
            if (now >= nextProgress) {
                summary.seconds = now - start;
                progress(summary);
                nextProgress = now + 0.5;
            }
        }
    }
    summary.seconds = Now() - start;
    return summary;
}

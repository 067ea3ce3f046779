/*
 * Receives UDP datagrams with recvmmsg in batches on the I/O thread and hands them to a batch
 * handler or a data handler. Start or Open binds the socket and starts the loop. ArmLocked waits
 * for readability; OnReadable, ContinueLater and Resume call ReadLocked, which reads up to
 * kReadsPerTurn batches and then re-arms, posts itself again, or pauses when the batch handler
 * refuses more. The state handlers touch lives in Shared, held by shared_ptr and guarded by its
 * mutex; alive and generation tell a queued handler whether the receiver and its socket are still
 * current.
 */
#include "CUdpReceiver.h"

#include "CAdapterList.h"
#include "CommandSentence.h"
#include "UdpSend.h"
#include "UdpPort.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ip = boost::asio::ip;

// One buffer of kBufferSize per slot; each mmsghdr points at its own iovec and each iovec at its
// own buffer, so one recvmmsg call can fill every slot. The vectors are never resized, so these
// pointers stay valid.
CUdpReceiver::Shared::Shared()
    : buffers(new char[kBatchSize * kBufferSize]),
      iov(kBatchSize),
      messages(kBatchSize),
      sources(kBatchSize),
      views(kBatchSize)
{
    for (std::size_t i = 0; i < kBatchSize; ++i) {
        iov[i].iov_base = buffers.get() + i * kBufferSize;
        iov[i].iov_len = kBufferSize;
        std::memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
}

CUdpReceiver::CUdpReceiver(std::shared_ptr<boost::asio::io_context> io)
    : m_io(std::move(io)),
      m_shared(std::make_shared<Shared>()),
      m_socket(std::make_unique<ip::udp::socket>(*m_io, ip::udp::v4()))
{
}

CUdpReceiver::~CUdpReceiver()
{
    // Under the lock, alive = false tells every queued handler, which holds Shared but only a raw
    // pointer to this object, to return without touching it.
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->alive = false;
    m_shared->stopped = true;
    boost::system::error_code ignored;
    m_socket->close(ignored);
}

void CUdpReceiver::SetLogHandler(LogHandler handler)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->logHandler = std::move(handler);
}

void CUdpReceiver::SetDataHandler(DataHandler handler)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->dataHandler = std::move(handler);
    // Only one kind of handler is in use at a time: setting one clears the other.
    m_shared->batchHandler = nullptr;
}

void CUdpReceiver::SetBatchHandler(BatchHandler handler)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->batchHandler = std::move(handler);
    m_shared->dataHandler = nullptr;
}

void CUdpReceiver::Log(const std::string& text)
{
    // The handler is read without locking; the callers in this file already hold the mutex.
    if (m_shared->logHandler)
        m_shared->logHandler(text);
}

void CUdpReceiver::Start(int port)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    try {
        // The port check runs inside BindLocked, after reuse_address is set and the bind line is
        // logged; a port outside 0..kHighestUdpPort throws invalid_argument as a system_error.
        BindLocked(std::to_string(port), [port] {
            if (port < 0 || port > kHighestUdpPort)
                throw boost::system::system_error(
                    boost::system::errc::make_error_code(boost::system::errc::invalid_argument), "bind");
            return port;
        });
        ConfigureReceiveBufferLocked();
        StartLoopLocked("UDP receive starting");
    } catch (const boost::system::system_error& e) {
        Log(e.what());
        // Unlike Open, Start logs the failure and then passes it on to its caller.
        throw;
    }
}

void CUdpReceiver::BindLocked(const std::string& shownPort, const std::function<int()>& port)
{
    // Another local process may listen to the same sensor feed on this
    // port; a second logger is kept out by the instance lock instead.
    Log("Set reuse_address to true");
    m_socket->set_option(ip::udp::socket::reuse_address(true));
    Log("Bind to input port " + shownPort);
    // port() is called only here, after the option is set and the first line is logged; its range
    // check makes the cast to unsigned short exact.
    m_socket->bind(ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port())));
    Log("Bound to input port");
}

void CUdpReceiver::JoinGroupLocked(const std::string& host)
{
    if (host.empty())
        return;
    boost::system::error_code ec;
    const ip::address_v4 group = ip::make_address_v4(host, ec);
    if (ec)
        throw boost::system::system_error(ec, "make_address_v4");
    // A unicast host is accepted but joins nothing; a multicast group is joined on each Ethernet
    // IPv4 address from CAdapterList.
    if (group.is_multicast()) {
        for (const std::string& adapter : CAdapterList::EthernetIPv4Addresses())
            m_socket->set_option(ip::multicast::join_group(group, ip::make_address_v4(adapter)));
    }
}

void CUdpReceiver::Stop()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // Drops are collected before close, because CollectDropsLocked reads nothing from a closed
    // socket.
    CollectDropsLocked();
    // stopped makes every handler still queued return without reading.
    m_shared->stopped = true;
    m_shared->paused = false;
    boost::system::error_code ec;
    m_socket->close(ec);
    if (ec)
        std::cerr << ec.message();
}

void CUdpReceiver::Resume()
{
    // Posted, never locked here: the caller may be anywhere, even inside a
    // handler of this receiver (a batch freed at once by its machine). What
    // waits in the socket is read on the I/O thread.
    std::shared_ptr<Shared> shared = m_shared;
    CUdpReceiver* self = this;
    boost::asio::post(*m_io, [self, shared] {
        // The paused test makes a second Resume for the same pause do nothing.
        ++shared->completions;
        std::lock_guard<std::mutex> lock(shared->mutex);
        // `self` is valid only while alive holds under the lock.
        if (!shared->alive || shared->stopped || !shared->paused)
            return;
        shared->paused = false;
        self->ReadLocked(shared->generation);
    });
}

bool CUdpReceiver::Paused() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->paused;
}

void CUdpReceiver::Restart(const std::string& addressText)
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_restartAddress = addressText;
    }
    const std::vector<std::string> parts = SplitColons(addressText);
    const std::string host = boost::algorithm::trim_copy(parts[0]);
    const std::string portText = parts.size() > 1 ? boost::algorithm::trim_copy(parts[1]) : std::string();
    Open(host, portText, true);
}

void CUdpReceiver::Open(const std::string& host, const std::string& portText, bool reopen)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    try {
        if (reopen) {
            // The old socket goes away now: its aborted receive belongs to an
            // older generation and never re-arms.
            auto fresh = std::make_unique<ip::udp::socket>(*m_io, ip::udp::v4());
            CollectDropsLocked();
            // The bump makes every handler still queued for the old socket return; StartLoopLocked
            // bumps the generation again for the new loop.
            ++m_shared->generation;
            m_socket = std::move(fresh);
            // The new socket's drop counter starts at zero, so the last value seen from the old
            // socket is forgotten before the next difference is taken.
            m_shared->socketDrops = 0;
        }
        BindLocked(portText, [&portText] {
            int port = 0;
            std::string error;
            if (!ConvertDecimal(portText, port, error))
                throw std::invalid_argument(error);
            if (port < 0 || port > kHighestUdpPort)
                throw std::out_of_range("port number out of range");
            return port;
        });
        JoinGroupLocked(host);
        ConfigureReceiveBufferLocked();
        StartLoopLocked("Logging starting");
    } catch (const std::exception& e) {
        Log(e.what());
    } catch (...) {
        Log("unknown error");
    }
}

void CUdpReceiver::ConfigureReceiveBufferLocked()
{
    // A forced size is not capped by the system maximum; it needs privilege.
    // After a forced size a plain request would only cap it again.
    const int asked = kReceiveBufferBytes;
    const bool forced =
        ::setsockopt(m_socket->native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) == 0;
    // Without the privilege the forced call fails, and the plain request applies, which the system
    // maximum may cap.
    if (!forced)
        m_socket->set_option(ip::udp::socket::receive_buffer_size(asked));
    ip::udp::socket::receive_buffer_size granted;
    m_socket->get_option(granted);
    // Only a shortfall is logged.
    if (granted.value() < asked)
        Log("Receive buffer: asked " + std::to_string(asked) + " bytes, granted " +
            std::to_string(granted.value()));
}

void CUdpReceiver::StartLoopLocked(const char* startLine)
{
    Log(startLine);
    m_shared->stopped = false;
    m_shared->paused = false;
    // The new generation makes any wait armed for an earlier loop stale.
    ArmLocked(++m_shared->generation);
}

void CUdpReceiver::ArmLocked(uint64_t generation)
{
    std::shared_ptr<Shared> shared = m_shared;
    CUdpReceiver* self = this;
    // A readiness wait rather than an asynchronous receive: ReadLocked then reads with recvmmsg
    // itself, many datagrams per call.
    m_socket->async_wait(ip::udp::socket::wait_read,
                         [self, shared, generation](const boost::system::error_code& ec) {
                             OnReadable(self, shared, generation, ec);
                         });
}

void CUdpReceiver::ContinueLater(uint64_t generation)
{
    std::shared_ptr<Shared> shared = m_shared;
    CUdpReceiver* self = this;
    boost::asio::post(*m_io, [self, shared, generation] {
        ++shared->completions;
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Also skips while paused, so a continuation queued before a pause cannot read past it.
        if (!shared->alive || shared->stopped || shared->paused || generation != shared->generation)
            return;
        self->ReadLocked(generation);
    });
}

void CUdpReceiver::OnReadable(CUdpReceiver* self, const std::shared_ptr<Shared>& shared, uint64_t generation,
                              const boost::system::error_code& ec)
{
    ++shared->completions;
    std::lock_guard<std::mutex> lock(shared->mutex);
    // `self` is valid only while alive holds under the lock.
    if (!shared->alive || shared->stopped || generation != shared->generation)
        return;
    // Only a closed or cancelled socket reports these; re-arming would spin.
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor)
        return;
    // Any other error re-arms the wait for the same generation without reading.
    if (ec) {
        self->ArmLocked(generation);
        return;
    }
    self->ReadLocked(generation);
}

void CUdpReceiver::ReadLocked(uint64_t generation)
{
    Shared& shared = *m_shared;
    const int fd = m_socket->native_handle();
    // The socket's drop counter, asked once per turn of reads: a counter on
    // every message (SO_RXQ_OVFL) took about a third of this thread's time
    // with small datagrams. Drops happen only while the socket is full, so
    // the next turn always comes.
    CollectDropsLocked();
    // The batch handler has no use for the senders' addresses.
    const bool wantSources = !shared.batchHandler;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        for (std::size_t i = 0; i < kBatchSize; ++i) {
            mmsghdr& message = shared.messages[i];
            // Reset before each call because recvmmsg overwrites msg_namelen with the length of
            // the address it wrote.
            message.msg_hdr.msg_name = wantSources ? &shared.sources[i] : nullptr;
            message.msg_hdr.msg_namelen = wantSources ? sizeof(sockaddr_storage) : 0;
            message.msg_hdr.msg_flags = 0;
            message.msg_len = 0;
        }
        // MSG_DONTWAIT keeps the I/O thread from blocking once the socket is empty; the EAGAIN
        // that follows ends the turn.
        const int n = ::recvmmsg(fd, shared.messages.data(), static_cast<unsigned>(kBatchSize), MSG_DONTWAIT,
                                 nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // EBADF means the socket is closed: the loop ends with no wait armed.
            if (errno == EBADF)
                return;
            // A pending error (an ICMP report) is given once; read on.
            continue;
        }
        if (n == 0)
            break;
        bool keepReading = true;
        // keepReading stays true unless the batch handler returns false.
        Deliver(static_cast<std::size_t>(n), keepReading);
        if (!keepReading) {
            // No wait is armed: Resume() starts reading again.
            shared.paused = true;
            return;
        }
        // Fewer than a full batch: the socket was empty a moment ago.
        if (static_cast<std::size_t>(n) < kBatchSize)
            break;
        if (turn + 1 == kReadsPerTurn) {
            // More is waiting: the other sockets get their turn first.
            ContinueLater(generation);
            return;
        }
    }
    // Every path that neither pauses, hands over to ContinueLater nor meets EBADF ends here with a
    // new wait.
    ArmLocked(generation);
}

void CUdpReceiver::Deliver(std::size_t count, bool& keepReading)
{
    Shared& shared = *m_shared;
    std::size_t viewed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = shared.messages[i].msg_len;
        if (length > 0)
            shared.views[viewed++] = SDatagramView{static_cast<const char*>(shared.iov[i].iov_base), length};
    }
    if (viewed == 0)
        return;
    try {
        if (shared.batchHandler) {
            // The views point into the shared buffers, which the next recvmmsg overwrites, so the
            // handler must be done with them when it returns; its result decides the pause.
            keepReading = shared.batchHandler(shared.views.data(), viewed);
            return;
        }
        if (!shared.dataHandler)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t length = shared.messages[i].msg_len;
            if (length == 0)
                continue;
            ip::udp::endpoint source;
            const std::size_t nameLength =
                std::min<std::size_t>(shared.messages[i].msg_hdr.msg_namelen, source.capacity());
            // The address is copied only as far as the kernel wrote it and the endpoint can hold.
            std::memcpy(source.data(), &shared.sources[i], nameLength);
            source.resize(nameLength);
            // Each datagram has its own catch, so one failing call does not lose the rest of the
            // batch.
            try {
                shared.dataHandler(static_cast<const char*>(shared.iov[i].iov_base), length, source);
            } catch (const std::exception& e) {
                Log(std::string("Data handler failed: ") + e.what());
            } catch (...) {
                Log("Data handler failed");
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("Data handler failed: ") + e.what());
    } catch (...) {
        Log("Data handler failed");
    }
}

void CUdpReceiver::NoteSocketDropsLocked(uint32_t socketDrops)
{
    Shared& shared = *m_shared;
    // Unsigned difference: the socket's counter may wrap.
    const uint32_t added = socketDrops - shared.socketDrops;
    if (added == 0)
        return;
    shared.socketDrops = socketDrops;
    // kernelDrops is never reset on reopen, so the total spans every socket this receiver has
    // used.
    const uint64_t total = shared.kernelDrops.fetch_add(added) + added;
    const auto now = std::chrono::steady_clock::now();
    // At most one warning a second; the total still grows between warnings.
    if (now - shared.lastDropLine < std::chrono::seconds(1))
        return;
    shared.lastDropLine = now;
    Log("\n\tWARNING: Datagrams dropped by the kernel so far: " + std::to_string(total));
}

void CUdpReceiver::CollectDropsLocked()
{
    if (!m_socket->is_open())
        return;
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    // The length test makes sure the kernel filled the drops entry before it is read.
    if (::getsockopt(m_socket->native_handle(), SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
        length >= (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
        NoteSocketDropsLocked(info[SK_MEMINFO_DROPS]);
}

int CUdpReceiver::LocalPort() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    boost::system::error_code ec;
    const ip::udp::endpoint local = m_socket->local_endpoint(ec);
    // 0 when the socket cannot report its local endpoint, for example after it was closed.
    return ec ? 0 : local.port();
}

std::string CUdpReceiver::LastRestartAddress() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_restartAddress;
}

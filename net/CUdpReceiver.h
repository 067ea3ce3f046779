#pragma once
// One UDP port served on the shared I/O context: an IPv4 socket read in
// batches (recvmmsg) whenever it is readable, every datagram handed to the
// data handler as a view of the receive buffer, or every batch to the batch
// handler.
// Thread affinity: Start, Stop, Restart, Open and Resume may be called from
// any thread (start-up, dispatch and main threads) while the one I/O thread
// runs the completions; one internal mutex serialises them with the receive
// loop, taken once per batch. Both handlers run with the mutex held (order:
// receiver mutex, then whatever the handler locks; they must not call back
// into the receiver): the data and batch handlers on the I/O thread, before
// the next read may reuse the buffers; the log handler on the thread calling
// Start/Open, and on the I/O thread.

#include "DatagramView.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CUdpReceiver {
public:
    static constexpr std::size_t kBufferSize = 65535;
    /// Receive buffer asked of the kernel for every receiving socket.
    static constexpr int kReceiveBufferBytes = 32000000;

    /// Datagrams read from the socket in one call at most.
    static constexpr std::size_t kBatchSize = 64;
    /// Reads in a row before the other sockets get their turn.
    static constexpr int kReadsPerTurn = 16;

    /// One datagram: a view of the receive buffer, valid during the call; the
    /// handler copies what it keeps.
    using DataHandler = std::function<void(const char* data, std::size_t length,
                                           const boost::asio::ip::udp::endpoint& source)>;
    /// Every datagram of one read, in arrival order, views valid during the
    /// call. False pauses reading until Resume().
    using BatchHandler = std::function<bool(const SDatagramView* views, std::size_t count)>;
    using LogHandler = std::function<void(const std::string&)>;

    /// Opens the IPv4 socket; throws boost::system::system_error ("open") on failure.
    explicit CUdpReceiver(std::shared_ptr<boost::asio::io_context> io);
    /// Stops the loop; completions still queued find the receiver gone.
    ~CUdpReceiver();

    CUdpReceiver(const CUdpReceiver&) = delete;
    CUdpReceiver& operator=(const CUdpReceiver&) = delete;

    void SetLogHandler(LogHandler handler);
    void SetDataHandler(DataHandler handler);
    /// Replaces the data handler: each read goes to it as one batch.
    void SetBatchHandler(BatchHandler handler);

    /// Reuse-address, bind 0.0.0.0:port, receive buffer, receive loop. A
    /// failure is logged and thrown as boost::system::system_error.
    void Start(int port);
    /// Ends the loop and closes the socket; a close error goes to stderr.
    void Stop();
    /// Reading again after the batch handler paused it; nothing otherwise.
    /// Safe from any thread, handlers included: the work is posted to the
    /// I/O thread.
    void Resume();
    /// "host:port" (host may be empty): Open(host, port, true).
    void Restart(const std::string& addressText);
    /// reopen: a fresh socket first. Binds 0.0.0.0:port with reuse-address,
    /// joins a multicast host group on
    /// every Ethernet adapter, starts the loop. Never throws:
    /// failures are logged and leave the receiver without a loop.
    void Open(const std::string& host, const std::string& portText, bool reopen);

    /// Local port the socket is bound to; 0 when not bound.
    int LocalPort() const;
    /// Address text of the last Restart (empty before the first).
    std::string LastRestartAddress() const;
    /// Receive completions handled so far (any outcome); for diagnostics.
    uint64_t CompletionCount() const { return m_shared->completions.load(); }
    /// Datagrams the kernel dropped on this receiver's sockets since start
    /// (receive buffer full), as far as seen; Stop takes a last reading.
    uint64_t KernelDrops() const { return m_shared->kernelDrops.load(); }
    /// True while the batch handler holds reading paused.
    bool Paused() const;

private:
    /// State the queued completions share with the receiver; it outlives it.
    struct Shared {
        Shared();
        std::mutex mutex;
        bool alive = true;
        bool stopped = false;
        /// The batch handler asked for a pause; no wait is armed.
        bool paused = false;
        /// Bumped whenever a socket is replaced or a loop starts; a completion
        /// of an older generation never re-arms.
        uint64_t generation = 0;
        DataHandler dataHandler;
        BatchHandler batchHandler;
        LogHandler logHandler;
        /// kBatchSize slots of kBufferSize bytes (left uninitialised: a page
        /// becomes resident only when a datagram lands on it), with their
        /// message headers.
        std::unique_ptr<char[]> buffers;
        std::vector<struct iovec> iov;
        std::vector<struct mmsghdr> messages;
        std::vector<struct sockaddr_storage> sources;
        std::vector<SDatagramView> views;
        std::atomic<uint64_t> completions{0};
        /// Kernel drops of earlier sockets plus the current one's.
        std::atomic<uint64_t> kernelDrops{0};
        /// The current socket's drop counter as last read.
        uint32_t socketDrops = 0;
        std::chrono::steady_clock::time_point lastDropLine{};
    };

    void Log(const std::string& text);
    /// The bind steps of Start and Open: reuse-address, the bind line with
    /// `shownPort`, bind 0.0.0.0:port() (port() may throw, after that line),
    /// the bound line. Throws what fails.
    void BindLocked(const std::string& shownPort, const std::function<int()>& port);
    /// Joins `host` on every Ethernet adapter when it is a multicast group;
    /// throws when it is no IPv4 address.
    void JoinGroupLocked(const std::string& host);
    void ConfigureReceiveBufferLocked();
    void ArmLocked(uint64_t generation);
    void StartLoopLocked(const char* startLine);
    /// Reads what is waiting, a batch at a time, then waits again, pauses, or
    /// continues on a posted turn when the socket still had more.
    void ReadLocked(uint64_t generation);
    void ContinueLater(uint64_t generation);
    void Deliver(std::size_t count, bool& keepReading);
    /// Takes the socket's drop counter into the total, and traces a rising
    /// total once a second.
    void NoteSocketDropsLocked(uint32_t socketDrops);
    void CollectDropsLocked();
    static void OnReadable(CUdpReceiver* self, const std::shared_ptr<Shared>& shared, uint64_t generation,
                           const boost::system::error_code& ec);

    std::shared_ptr<boost::asio::io_context> m_io;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    std::string m_restartAddress;
};

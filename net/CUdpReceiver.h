#pragma once
// One UDP port served on the shared I/O context: an IPv4 socket with one
// receive always outstanding, every datagram handed to the data handler.
// Thread affinity: Start, Stop, Restart and Open may be called from any
// thread (start-up, dispatch and main threads) while the I/O thread runs the
// completions; one internal mutex serialises them with the receive loop.
// Both handlers run with the mutex held (order: receiver mutex, then whatever
// the handler locks; they must not call back into the receiver): the data
// handler on the I/O thread, before the next receive may reuse the buffer;
// the log handler on the thread calling Start/Open, and on the I/O thread
// when a data handler throws.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "CCommandSources.h"

class CFsmBase;

class CUdpReceiver {
public:
    static constexpr std::size_t kBufferSize = 65535;
    /// Receive buffer asked of the kernel for every receiving socket.
    static constexpr int kReceiveBufferBytes = 32000000;

    /// Called with a view of the receive buffer; it copies what it keeps.
    using DataHandler = std::function<void(const char* data, std::size_t length,
                                           const boost::asio::ip::udp::endpoint& source)>;
    using LogHandler = std::function<void(const std::string&)>;

    /// Opens the IPv4 socket; throws boost::system::system_error ("open") on failure.
    explicit CUdpReceiver(std::shared_ptr<boost::asio::io_context> io);
    /// Stops the loop; completions still queued find the receiver gone.
    ~CUdpReceiver();

    CUdpReceiver(const CUdpReceiver&) = delete;
    CUdpReceiver& operator=(const CUdpReceiver&) = delete;

    void SetLogHandler(LogHandler handler);
    void SetDataHandler(DataHandler handler);

    /// No reuse-address, bind 0.0.0.0:port, receive buffer, receive loop. A
    /// failure is logged and thrown as boost::system::system_error.
    void Start(int port);
    /// Ends the loop and closes the socket; a close error goes to stderr.
    void Stop();
    /// "host:port" (host may be empty): Open(host, port, true).
    void Restart(const std::string& addressText);
    /// reopen: a fresh socket first. Binds 0.0.0.0:port (with reuse-address
    /// only when host is a multicast group), joins a multicast host group on
    /// every Ethernet adapter, starts the loop. Never throws:
    /// failures are logged and leave the receiver without a loop.
    void Open(const std::string& host, const std::string& portText, bool reopen);

    /// Port of a process port name ("DADUDAZAV_CMD" 5093, ...), 0 when unknown.
    static int LookupProcessPort(const std::string& name);

    /// Local port the socket is bound to; 0 when not bound.
    int LocalPort() const;
    /// Address text of the last Restart (empty before the first).
    std::string LastRestartAddress() const;
    /// Receive completions handled so far (any outcome); for diagnostics.
    uint64_t CompletionCount() const { return m_shared->completions.load(); }

private:
    /// State the queued completions share with the receiver; it outlives it.
    struct Shared {
        std::mutex mutex;
        bool alive = true;
        bool stopped = false;
        /// Bumped whenever a socket is replaced or a loop starts; a completion
        /// of an older generation never re-arms.
        uint64_t generation = 0;
        DataHandler dataHandler;
        LogHandler logHandler;
        std::array<char, 65535> buffer{};
        boost::asio::ip::udp::endpoint sender;
        std::atomic<uint64_t> completions{0};
    };

    void Log(const std::string& text);
    void ConfigureReceiveBufferLocked();
    void ArmLocked(uint64_t generation);
    void StartLoopLocked(const char* startLine);
    static void OnReceive(CUdpReceiver* self, const std::shared_ptr<Shared>& shared, uint64_t generation,
                          const boost::system::error_code& ec, std::size_t count);

    std::shared_ptr<boost::asio::io_context> m_io;
    boost::asio::strand<boost::asio::io_context::executor_type> m_strand;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<boost::asio::ip::udp::socket> m_socket;
    std::string m_restartAddress;
};

/// Data port changed: Stop, then Restart(":" + port).
void RebindDataPort(CFsmBase& control, CUdpReceiver& receiver, int port);

/// Data-port handler: a datagram beginning with "#THB" becomes THBINARY_TGM
/// (payload exactly the received bytes, owner control) at the back of the
/// external queue; anything else is dropped silently.
CUdpReceiver::DataHandler MakeThbDataHandler(CFsmBase& control);

/// Command-port handler: ParseCommandSentence on the received bytes of an
/// allowed source; a datagram from any other source is dropped with one Data
/// trace line that names the source.
CUdpReceiver::DataHandler MakeCommandDataHandler(CFsmBase& control,
                                                 const CCommandSources& sources = CCommandSources());

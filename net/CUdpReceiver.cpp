#include "CUdpReceiver.h"

#include "CAdapterList.h"
#include "CFsmBase.h"
#include "CVSXSignal.h"
#include "CommandSentence.h"
#include "FsmSignalNumbers.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/multicast.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ip = boost::asio::ip;

namespace {

struct PortRow {
    const char* name;
    int port;
};

/// Process ports of the survey system on this host.
constexpr PortRow kPortTable[] = {
    {"VSXCONTROL_CMD", 5090},   {"VSXCONTROL_DATA", 3020},  {"VSXCONTROL_CTRL", 5091},
    {"DADUDAZAV_CMD", 5093},    {"DADUDAZAV_DATA", 3021},   {"RAWLOGGER_CMD", 5094},
    {"RAWLOGGER_DATA", 3022},   {"EVENTLOGGER_CMD", 5095},  {"EVENTLOGGER_DATA", 3023},
    {"SOUNDVEL_CMD", 5096},     {"SOUNDVEL_DATA", 3024},    {"SOUNDVEL_CTRL", 5097},
    {"NAVGNSS_CMD", 5098},      {"NAVGNSS_DATA", 3025},     {"NAVMOTION_CMD", 5099},
    {"NAVMOTION_DATA", 3026},   {"NAVIF_CTRL", 5100},
};
static_assert(sizeof kPortTable / sizeof kPortTable[0] == 17, "seventeen process ports");

}  // namespace

CUdpReceiver::CUdpReceiver(std::shared_ptr<boost::asio::io_context> io)
    : m_io(std::move(io)),
      m_strand(boost::asio::make_strand(*m_io)),
      m_shared(std::make_shared<Shared>()),
      m_socket(std::make_unique<ip::udp::socket>(*m_io, ip::udp::v4()))
{
}

CUdpReceiver::~CUdpReceiver()
{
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
}

void CUdpReceiver::Log(const std::string& text)
{
    if (m_shared->logHandler)
        m_shared->logHandler(text);
}

void CUdpReceiver::Start(int port)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    try {
        // A unicast port is this process's alone: no other process may bind
        // it beside us and take the datagrams.
        Log("Set reuse_address to false");
        m_socket->set_option(ip::udp::socket::reuse_address(false));
        Log("Bind to input port " + std::to_string(port));
        if (port < 0 || port > 65535)
            throw boost::system::system_error(
                boost::system::errc::make_error_code(boost::system::errc::invalid_argument), "bind");
        m_socket->bind(ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)));
        Log("Bound to input port");
        ConfigureReceiveBufferLocked();
        StartLoopLocked("UDP receive starting");
    } catch (const boost::system::system_error& e) {
        Log(e.what());
        throw;
    }
}

void CUdpReceiver::Stop()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stopped = true;
    boost::system::error_code ec;
    m_socket->close(ec);
    if (ec)
        std::cerr << ec.message();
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
            ++m_shared->generation;
            m_socket = std::move(fresh);
        }
        // Only a socket that joins a multicast group shares its port.
        boost::system::error_code hostError;
        const bool multicast = !host.empty() && ip::make_address_v4(host, hostError).is_multicast() && !hostError;
        Log(multicast ? "Set reuse_address to true" : "Set reuse_address to false");
        m_socket->set_option(ip::udp::socket::reuse_address(multicast));
        Log("Bind to input port " + portText);
        int port = 0;
        std::string error;
        if (!ConvertDecimal(portText, port, error))
            throw std::invalid_argument(error);
        if (port < 0 || port > 65535)
            throw std::out_of_range("port number out of range");
        m_socket->bind(ip::udp::endpoint(ip::address_v4::any(), static_cast<unsigned short>(port)));
        Log("Bound to input port");
        if (!host.empty()) {
            boost::system::error_code ec;
            const ip::address_v4 group = ip::make_address_v4(host, ec);
            if (ec)
                throw boost::system::system_error(ec, "make_address_v4");
            if (group.is_multicast()) {
                for (const std::string& adapter : CAdapterList::EthernetIPv4Addresses())
                    m_socket->set_option(ip::multicast::join_group(group, ip::make_address_v4(adapter)));
            }
        }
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
    if (!forced)
        m_socket->set_option(ip::udp::socket::receive_buffer_size(asked));
    ip::udp::socket::receive_buffer_size granted;
    m_socket->get_option(granted);
    if (granted.value() < asked)
        Log("Receive buffer: asked " + std::to_string(asked) + " bytes, granted " +
            std::to_string(granted.value()));
}

void CUdpReceiver::StartLoopLocked(const char* startLine)
{
    Log(startLine);
    m_shared->stopped = false;
    ArmLocked(++m_shared->generation);
}

void CUdpReceiver::ArmLocked(uint64_t generation)
{
    std::shared_ptr<Shared> shared = m_shared;
    CUdpReceiver* self = this;
    m_socket->async_receive_from(
        boost::asio::buffer(shared->buffer), shared->sender,
        boost::asio::bind_executor(m_strand, [self, shared, generation](const boost::system::error_code& ec,
                                                                        std::size_t count) {
            OnReceive(self, shared, generation, ec, count);
        }));
}

void CUdpReceiver::OnReceive(CUdpReceiver* self, const std::shared_ptr<Shared>& shared, uint64_t generation,
                             const boost::system::error_code& ec, std::size_t count)
{
    ++shared->completions;
    std::lock_guard<std::mutex> lock(shared->mutex);
    // `self` is valid only while alive holds under the lock.
    if (!shared->alive || shared->stopped || generation != shared->generation)
        return;
    // Only a closed or cancelled socket reports these; re-arming would spin.
    if (ec == boost::asio::error::operation_aborted || ec == boost::asio::error::bad_descriptor)
        return;
    if (!ec && count > 0 && shared->dataHandler) {
        // The handler copies what it keeps before the next receive may write
        // the buffer again.
        try {
            shared->dataHandler(shared->buffer.data(), std::min(count, shared->buffer.size()), shared->sender);
        } catch (const std::exception& e) {
            if (shared->logHandler)
                shared->logHandler(std::string("Data handler failed: ") + e.what());
        } catch (...) {
            if (shared->logHandler)
                shared->logHandler("Data handler failed");
        }
    }
    self->ArmLocked(generation);
}

int CUdpReceiver::LookupProcessPort(const std::string& name)
{
    for (const PortRow& row : kPortTable) {
        if (name == row.name)
            return row.port;
    }
    return 0;
}

int CUdpReceiver::LocalPort() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    boost::system::error_code ec;
    const ip::udp::endpoint local = m_socket->local_endpoint(ec);
    return ec ? 0 : local.port();
}

std::string CUdpReceiver::LastRestartAddress() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_restartAddress;
}

void RebindDataPort(CFsmBase& /*control*/, CUdpReceiver& receiver, int port)
{
    receiver.Stop();
    receiver.Restart(":" + std::to_string(port));
}

CUdpReceiver::DataHandler MakeThbDataHandler(CFsmBase& control)
{
    return [&control](const char* data, std::size_t length, const ip::udp::endpoint& /*source*/) {
        if (length < 4 || std::memcmp(data, "#THB", 4) != 0)
            return;
        std::unique_ptr<char[]> payload(new char[length]);
        std::memcpy(payload.get(), data, length);
        std::unique_ptr<CVSXSignal> signal(
            new CVSXSignal(THBINARY_TGM, &control, payload.get(), static_cast<int32_t>(length)));
        CFsmSignal* posted = signal.get();
        control.ExternalInput(posted, true);
        if (posted == nullptr) {
            // The queue owns the signal and its payload now.
            signal.release();
            payload.release();
        }
    };
}

CUdpReceiver::DataHandler MakeCommandDataHandler(CFsmBase& control, const CCommandSources& sources)
{
    return [&control, sources](const char* data, std::size_t length, const ip::udp::endpoint& source) {
        if (!sources.Allows(source.address())) {
            control.TraceData("Command datagram refused: source %s is not allowed to command the logger",
                              source.address().to_string().c_str());
            return;
        }
        ParseCommandSentence(control, data, length);
    };
}

#pragma once
// Fixture of the suites that drive the real logger process: a prepared
// system, the reply listener, start-up once the fixed ports are free, and the
// logger's output shown when a test fails.

#include "CLoggerProcess.h"
#include "SanitizerBuild.h"
#include "TestSupport.h"
#include "ThbDatagram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using dadue2e::CLoggerProcess;
using dadutest::kSanitizerBuild;
using namespace std::chrono_literals;

/// The controller's logging switch.
inline const std::string kOn = "$THVSX,182,ON\n\r";
inline const std::string kOff = "$THVSX,182,OFF\n\r";
/// Start of the lines the logger writes when a datagram does not fit its file.
inline const std::string kWriteError = "\n\tERROR: Writing to datagram log file:\n\t       ";
/// The line the logger ends with: received, logged, refused, dropped.
inline const std::regex kSummary(
    "\nDatagrams: received ([0-9]+), logged ([0-9]+), refused by the file ([0-9]+), dropped by the kernel ([0-9]+)\n");
using dadutest::Datagram;
using dadutest::kDatagramHeader;
using dadutest::kLargestPayload;

/// Sequence numbers of the whole Datagram(sequence, payloadSize) that make up
/// `content`, in file order; nothing, with the reason in `why`, when the
/// content is anything else.
inline std::optional<std::vector<uint32_t>> WholeDatagrams(const std::string& content, std::size_t payloadSize,
                                                    std::string& why)
{
    const std::size_t size = payloadSize + kDatagramHeader;
    if (content.size() % size != 0) {
        why = "size " + std::to_string(content.size()) + " is not a multiple of " + std::to_string(size);
        return std::nullopt;
    }
    std::vector<uint32_t> sequences;
    for (std::size_t at = 0; at < content.size(); at += size) {
        const auto sequence = static_cast<uint32_t>(dadutest::SequenceOf(content.data() + at));
        if (content.compare(at, size, Datagram(sequence, payloadSize)) != 0) {
            why = "bytes at offset " + std::to_string(at) + " are not one whole datagram";
            return std::nullopt;
        }
        sequences.push_back(sequence);
    }
    return sequences;
}

class CLoggerProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_logger.SystemReady())
            << "setup-system.sh failed:\n" << dadutest::ReadFile(m_logger.SystemDir() + "/setup.log");
        ASSERT_TRUE(m_logger.Status().Bound()) << "reply port 4002 is taken";
    }

    void TearDown() override
    {
        if (m_logger.Running())
            m_logger.Terminate();
        if (HasFailure()) {
            const std::string err = m_logger.Stderr();
            std::cerr << "---- logger stdout ----\n" << m_logger.Stdout() << "\n---- logger stderr (tail) ----\n"
                      << (err.size() > 6000 ? err.substr(err.size() - 6000) : err) << "\n----\n";
        }
    }

    /// Starts the logger once the data and command ports and its name are
    /// free: a logger still ending from the test before holds them.
    void Start()
    {
        ASSERT_TRUE(dadutest::WaitFor(
            [] {
                return dadue2e::CLoggerProcess::PortFree(dadue2e::kDataPort) &&
                       dadue2e::CLoggerProcess::PortFree(dadue2e::kCommandPort) &&
                       dadue2e::CLoggerProcess::NameFree();
            },
            std::chrono::seconds(60)))
            << "another process holds port 3021 or 5093, or the logger's name";
        ASSERT_TRUE(m_logger.Start());
    }

    /// Starts the logger and waits until its machine has reported a status.
    void StartReady()
    {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(m_logger.WaitReady()) << "no status sentence from the logger";
    }

    /// Starts the logger and opens a file in its default log folder with
    /// Datagram(0, payloadSize): `path` is that file, `expected` its bytes.
    void StartLogging(std::size_t payloadSize, std::string& expected, std::string& path)
    {
        ASSERT_NO_FATAL_FAILURE(StartReady());
        path = OpenWith(Datagram(0, payloadSize), m_logger.DefaultLogDir(), expected);
        ASSERT_FALSE(path.empty()) << "no log file";
    }

    /// Sends the first datagram of a new file into `folder` and returns the
    /// path of the one file it opened there.
    std::string OpenWith(const std::string& datagram, const std::string& folder, std::string& expected)
    {
        EXPECT_TRUE(m_logger.SendData(datagram));
        expected += datagram;
        std::string path;
        dadutest::WaitFor([&] {
            const std::vector<std::string> files = dadue2e::CLoggerProcess::ListFiles(folder);
            if (files.size() != 1)
                return false;
            path = folder + "/" + files.front();
            return dadue2e::CLoggerProcess::FileSize(path) == static_cast<long long>(expected.size());
        });
        return path;
    }

    /// Sends one datagram that the logger is expected to append to `path`,
    /// and waits until the file holds everything expected so far.
    void SendLogged(const std::string& datagram, const std::string& path, std::string& expected,
                    int port = dadue2e::kDataPort)
    {
        ASSERT_TRUE(m_logger.SendData(datagram, port));
        expected += datagram;
        const long long size = static_cast<long long>(expected.size());
        ASSERT_TRUE(dadutest::WaitFor([&] { return dadue2e::CLoggerProcess::FileSize(path) == size; }))
            << path << " has " << dadue2e::CLoggerProcess::FileSize(path) << " bytes, expected " << size;
    }

    struct SStream {
        bool acted = false;  ///< `act` ran
        bool done = false;   ///< `done` held before the deadline
    };

    /// A sensor that keeps sending datagrams of `payloadSize`, 20 at a time
    /// from `sequence` on; once `due` holds, `act` runs (once). Ends when
    /// `done` holds or after 60 s.
    SStream StreamDatagrams(uint32_t& sequence, std::size_t payloadSize, const std::function<bool()>& due,
                            const std::function<void()>& act, const std::function<bool()>& done)
    {
        SStream stream;
        stream.done = dadutest::WaitFor(
            [&] {
                for (int i = 0; i < 20; ++i)
                    m_logger.SendData(Datagram(sequence++, payloadSize));
                if (!stream.acted && due()) {
                    act();
                    stream.acted = true;
                }
                return done();
            },
            std::chrono::seconds(60));
        return stream;
    }

    dadue2e::CLoggerProcess m_logger;
};

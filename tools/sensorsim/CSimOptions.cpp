/*
 * Turns the simulator's command-line words into a CSimOptions and gives each datagram a size from
 * its sequence. Parse walks the words once and reads values with two strict number readers. It
 * then checks the size range against the datagram format's bounds, and sets a default count when
 * neither a count nor a duration was given. SizeOf depends only on the sequence, so the same start
 * sequence gives the same sizes again.
 */
#include "CSimOptions.h"

#include "CThbDatagram.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A leading minus is refused because strtoull would negate the value and wrap it to a huge number.
// The whole text must be consumed, and errno is cleared first so that an out-of-range value, which
// sets ERANGE, is refused.
bool ToU64(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

// Same pattern for floating point, with negative results refused, so rates and durations are never
// below zero.
bool ToDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && errno == 0 && value >= 0.0;
}

}  // namespace

const char* CSimOptions::Usage()
{
    return "usage: thb-sensor-sim [--host H] [--port P] [--rate R] [--size N |\n"
           "         --min-size N --max-size N] [--count N | --duration S] [--batch B]\n"
           "         [--start-seq N] [--pin-cpu N] [--ttl N] [--interface ADDR] [--gso]\n"
           "         [--quiet]\n"
           "Sends \"#THB\" test datagrams (20-byte header: \"#THB\", uint64 sequence,\n"
           "uint32 length, uint32 CRC-32; then filler) at R datagrams per second\n"
           "(0 = as fast as possible). Defaults: 127.0.0.1:3021, 1000/s, 64 bytes,\n"
           "1000 datagrams, batches of 32. A multicast host uses --ttl and --interface.\n"
           "--gso hands the kernel each run of equal-sized datagrams as one send that\n"
           "it cuts into datagrams (UDP segmentation offload): the receiver still gets\n"
           "one datagram each, and the sender costs far less per datagram.\n";
}

bool CSimOptions::Parse(const std::vector<std::string>& args, CSimOptions& o, std::string& error)
{
    bool haveSize = false, haveRange = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // These two flags take no value, so they are handled before the check that a value
        // follows.
        if (arg == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (arg == "--gso") {
            o.gso = true;
            continue;
        }
        // Any other word needs a following value; an unknown word at the end of the line also
        // lands here and gets the combined message.
        if (i + 1 >= args.size()) {
            error = "unknown option or missing value: " + arg;
            return false;
        }
        const std::string& value = args[++i];
        std::uint64_t n = 0;
        double d = 0.0;
        bool ok = true;
        if (arg == "--host") {
            o.host = value;
        } else if (arg == "--interface") {
            o.interface = value;
        } else if (arg == "--port") {
            ok = ToU64(value, n) && n > 0 && n < 65536;
            o.port = static_cast<int>(n);
        } else if (arg == "--rate") {
            ok = ToDouble(value, d);
            o.rate = d;
        } else if (arg == "--size") {
            ok = ToU64(value, n);
            o.minSize = o.maxSize = static_cast<std::size_t>(n);
            haveSize = true;
        } else if (arg == "--min-size") {
            ok = ToU64(value, n);
            o.minSize = static_cast<std::size_t>(n);
            haveRange = true;
        } else if (arg == "--max-size") {
            ok = ToU64(value, n);
            o.maxSize = static_cast<std::size_t>(n);
            haveRange = true;
        } else if (arg == "--count") {
            ok = ToU64(value, n) && n > 0;
            o.count = n;
        } else if (arg == "--duration") {
            ok = ToDouble(value, d) && d > 0.0;
            o.duration = d;
        } else if (arg == "--batch") {
            ok = ToU64(value, n) && n >= 1 && n <= 1024;
            o.batch = static_cast<unsigned>(n);
        } else if (arg == "--start-seq") {
            ok = ToU64(value, n);
            o.startSequence = n;
        } else if (arg == "--pin-cpu") {
            ok = ToU64(value, n) && n < 1024;
            o.pinCpu = static_cast<int>(n);
        } else if (arg == "--ttl") {
            ok = ToU64(value, n) && n <= 255;
            o.ttl = static_cast<int>(n);
        } else {
            error = "unknown option: " + arg;
            return false;
        }
        if (!ok) {
            error = "bad value for " + arg + ": " + value;
            return false;
        }
    }
    // Only mixing --size with a range is refused. --min-size alone keeps the default max of 64, so
    // --min-size 100 fails the check below.
    if (haveSize && haveRange) {
        error = "--size cannot be combined with --min-size/--max-size";
        return false;
    }
    if (o.minSize < CThbDatagram::kHeaderSize || o.maxSize > CThbDatagram::kMaxSize ||
        o.minSize > o.maxSize) {
        error = "sizes must satisfy " + std::to_string(CThbDatagram::kHeaderSize) +
                " <= min <= max <= " + std::to_string(CThbDatagram::kMaxSize);
        return false;
    }
    // The default count applies only when neither limit was set, so --duration 5 alone runs for
    // five seconds with no count limit.
    if (o.count == 0 && o.duration == 0.0)
        o.count = 1000;
    return true;
}

std::size_t CSimOptions::SizeOf(std::uint64_t sequence) const
{
    if (minSize >= maxSize)
        return minSize;
    std::uint64_t x = sequence * 0xD1B54A32D192ED03ull;
    x ^= x >> 29;
    // The modulus spans max - min + 1 values, so both ends can be reached: with min 64 and max 128
    // the result is 64 plus a value from 0 to 64.
    return minSize + static_cast<std::size_t>(x % (maxSize - minSize + 1));
}

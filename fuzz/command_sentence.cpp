// Command-port and data-port datagrams: the sentence parser and the "#THB"
// filter get the same bytes. Whatever they post must be the datagram itself.

#include "CLoggerIo.h"
#include "CRecordingFsm.h"
#include "CUdpReceiver.h"
#include "CommandSentence.h"
#include "FsmSignalNumbers.h"
#include "FuzzCheck.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

void ParseAsCommand(CRecordingFsm& control, const char* bytes, std::size_t size)
{
    control.Clear();
    ParseCommandSentence(control, bytes, size);
    FUZZ_CHECK(control.Count() <= 1);
    if (control.Count() == 1) {
        FUZZ_CHECK(size >= 6 && std::memcmp(bytes, kSentenceMarker, 6) == 0);
        FUZZ_CHECK(control.LastAppended());
        FUZZ_CHECK(control.LastOwnerIsThis());
        FUZZ_CHECK(control.LastPayload() == std::string(bytes, size));
        // A sentence never becomes a signal the machine posts to itself.
        const int32_t number = control.LastNumber();
        FUZZ_CHECK(number != DB_READ_COMPL && number != THBINARY_TGM && number != NEW_FILE_TIMEOUT &&
                   number != ERROR_NO_LOGFILE && number != WAIT_DATA_TIMEOUT && number != _TIMEHANDL &&
                   number != _TIMEOUT);
    }
}

void FilterAsData(CRecordingFsm& control, const CUdpReceiver::BatchHandler& handler, const char* bytes,
                  std::size_t size)
{
    // The receive buffer holds at most 65535 bytes; the count is what the socket reported.
    static std::array<char, 65535> buffer;
    const std::size_t length = size < buffer.size() ? size : buffer.size();
    std::memcpy(buffer.data(), bytes, length);
    control.Clear();
    const SDatagramView view{buffer.data(), static_cast<uint16_t>(length)};
    handler(&view, 1);
    const bool isThb = length >= 4 && std::memcmp(bytes, "#THB", 4) == 0;
    FUZZ_CHECK(control.Count() == (isThb ? 1 : 0));
    if (isThb) {
        FUZZ_CHECK(control.LastNumber() == THBINARY_TGM);
        FUZZ_CHECK(control.LastAppended());
        FUZZ_CHECK(control.LastPayload() == std::string(bytes, length));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static CRecordingFsm control;
    static const CUdpReceiver::BatchHandler thbHandler = CLoggerIo::MakeThbBatchHandler(control, nullptr);
    const char* bytes = reinterpret_cast<const char*>(data);
    ParseAsCommand(control, bytes, size);
    FilterAsData(control, thbHandler, bytes, size);
    return 0;
}

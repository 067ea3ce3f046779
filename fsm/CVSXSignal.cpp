/*
 * Builds survey signals in three ways: by adopting a caller's new[] payload, by copying the
 * payload of a timer request, or by copying raw bytes through WithCopy. CopyBytes makes every
 * copy. The destructor only clears the fields, so freeing the payload is left to ReleasePayload or
 * to whoever takes it with TakePayload.
 */
#include "CVSXSignal.h"

#include "CFsmTimeSignal.h"

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

CVSXSignal::CVSXSignal(int32_t number, CFsmBase* owner, char* payload, int32_t payloadLength)
    : CFsmSignal(number), m_payloadLength(payloadLength), m_payload(payload)
{
    m_owner = owner;
}

CVSXSignal::CVSXSignal(int32_t number, char* payload, int32_t payloadLength)
    : CVSXSignal(number, nullptr, payload, payloadLength)
{
}

CVSXSignal::CVSXSignal(const CFsmTimeSignal& request)
    : CFsmSignal(static_cast<int32_t>(request.GetTimerSignalNumber())),
      m_payloadLength(request.GetPayloadLength()),
      m_payload(nullptr)
{
    m_owner = request.GetOwner();
    std::memcpy(m_dataArea, request.DataArea(), sizeof m_dataArea);
    // Only a length of at least 1 with a non-null source is copied; otherwise the payload stays
    // null.
    if (m_payloadLength >= 1 && request.GetPayload() != nullptr)
        m_payload = CopyBytes(request.GetPayload(), static_cast<std::size_t>(m_payloadLength));
    m_fromTimer = true;
}

CVSXSignal* CVSXSignal::WithCopy(int signalNumber, const void* bytes, std::size_t length)
{
    if (length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("signal payload too long");
    // The unique_ptr frees the copy if the constructor throws, and lets go of it only once the
    // signal holds the pointer.
    std::unique_ptr<char[]> payload(CopyBytes(bytes, length));
    auto* signal = new CVSXSignal(signalNumber, payload.get(), static_cast<int32_t>(length));
    payload.release();
    return signal;
}

char* CVSXSignal::CopyBytes(const void* bytes, std::size_t length)
{
    if (length == 0)
        return nullptr;
    char* copy = new char[length];
    std::memcpy(copy, bytes, length);
    return copy;
}

CVSXSignal::~CVSXSignal()
{
    m_payloadLength = 0;
    m_payload = nullptr;
}

std::unique_ptr<char[]> CVSXSignal::TakePayload()
{
    std::unique_ptr<char[]> payload(m_payload);
    m_payload = nullptr;
    m_payloadLength = 0;
    return payload;
}

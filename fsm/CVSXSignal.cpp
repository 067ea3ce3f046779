#include "CVSXSignal.h"

#include "CFsmTimeSignal.h"

#include <cstring>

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
    if (m_payloadLength >= 1 && request.GetPayload() != nullptr) {
        m_payload = new char[static_cast<std::size_t>(m_payloadLength)];
        std::memcpy(m_payload, request.GetPayload(), static_cast<std::size_t>(m_payloadLength));
    }
    m_fromTimer = true;
}

CVSXSignal::~CVSXSignal()
{
    m_payloadLength = 0;
    m_payload = nullptr;
}

void CVSXSignal::ReleasePayload()
{
    delete[] m_payload;
    m_payload = nullptr;
    m_payloadLength = 0;
}

char* CVSXSignal::TakePayload()
{
    char* payload = m_payload;
    m_payload = nullptr;
    m_payloadLength = 0;
    return payload;
}

#pragma once
// The system message service: raises numbered operator messages by
// recording them in the system database, with their formatted texts.
// Threads: no lock. The main thread uses it during start-up, afterwards only
// jobs on the dispatch thread.

#include "CMessageFormat.h"
#include "CMessageReporter.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CDBoperations;
class CMessageSender;
class ACE_INET_Addr;
class ACE_SOCK_Dgram;

class CMessages : public CMessageReporter {
public:
    CMessages();
    ~CMessages() override;
    CMessages(const CMessages&) = delete;
    CMessages& operator=(const CMessages&) = delete;

    /// The process-wide instance, created on first use.
    static CMessages& Process();

    /// The database operations object to query through (not owned).
    void setDatabase(CDBoperations* db);
    /// Sets the language to 3 and loads every message's type and logging type
    /// over a connection of its own; failures go to the standard error stream.
    void loadMessageTypes();
    /// The logging type when the token "MAIN_W_LOGGING_STATUS_ON_OFF" is
    /// above 0, else the type; a missing value counts as 1.
    uint32_t getMessageType(int32_t number);
    /// Raises a message; the arguments fill its text (CMessageFormat).
    void report(int32_t number, const std::vector<CMessageFormat::Argument>& arguments = {}) override;
    /// Raises a message whose text takes one text argument.
    void report(int32_t number, const std::string& text) override;
    /// Raises a message without text.
    void reportNumber(int32_t number) override;

    /// Stores the sender (not owned) and forgets the notification address.
    virtual void setSender(CMessageSender* sender);
    /// Sends "$THVSX,32\n\r" through the sender, else to the notification
    /// address when one is set, else nowhere.
    virtual void notifyNewMessage();
    /// "host:port" to notify when no sender is set; the first notification
    /// fixes the address for the rest of the process.
    void setNotificationAddress(const std::string& hostPort) { m_notifyAddress = hostPort; }

    int32_t language() const { return m_language; }
    /// Cached (type, logging type) of a message, or (0, 0) when not cached.
    std::pair<uint32_t, uint32_t> cachedType(int32_t number) const;

private:
    /// UTC date YYYYMMDD, time HHMMSS and milliseconds within the second.
    void now(int32_t& date, int32_t& timeOfDay, int32_t& milliseconds) const;

    CDBoperations* m_db;
    CMessageSender* m_sender;
    std::string m_notifyAddress;
    int32_t m_timeOffset;
    int32_t m_language;
    std::map<int32_t, std::pair<uint32_t, uint32_t>> m_types;
    std::map<int32_t, std::string> m_texts;
    std::unique_ptr<ACE_INET_Addr> m_notifyTarget;
    struct SocketCloser {
        void operator()(ACE_SOCK_Dgram* socket) const;
    };
    std::unique_ptr<ACE_SOCK_Dgram, SocketCloser> m_notifySocket;
};

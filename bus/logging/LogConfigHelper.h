#ifndef ORV_VELMORA_LOGGING_COMMON_LOGCONFIGHELPER_H
#define ORV_VELMORA_LOGGING_COMMON_LOGCONFIGHELPER_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "bus/logging/RpcLogConfiguration.h"
#include "platform/common/types/SmartPtr.h"

#include <functional>
#include <string>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::logging::common
{

// tLogSrvConfigEvent: the configuration itself.
using LogSrvConfigEvent = orv::communication::event::OrvTemplateEvent1<RpcLogConfiguration>;

/**
 * Takes the log server's configurations (a file path, 0x070A0067, or the descriptions,
 * 0x070A0068) on the receive queue "logconfig" and hands each to the LoggingManager.
 * Construction registers the "logsrv" back-end and asks the log server for the
 * configuration (0x070A0069). A path that does not exist is tried under "/cpu".
 */
class LogConfigHelper : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    static constexpr const char* QUEUE = "logconfig";
    static constexpr int QUEUE_PRIORITY = 3;
    static constexpr const char* OTHER_PROCESSOR_PREFIX = "/cpu";

    /// Through the process's bus client and serializer.
    LogConfigHelper();
    /// Through those of the caller (null: the process's). onApplied, when given, is called on
    /// the receive queue after each configuration was handed on; an owner that wants to hear
    /// of them passes it here rather than deriving, since events can arrive before a derived
    /// part of the object would be built.
    LogConfigHelper(orv::communication::ICommunicationClient* pClient,
                    orv::communication::OrvEventSerializer* pSerializer,
                    std::function<void()> onApplied = {});
    ~LogConfigHelper() override;
    LogConfigHelper(const LogConfigHelper&) = delete;
    LogConfigHelper& operator=(const LogConfigHelper&) = delete;

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

protected:
    // Where the configurations go: LoggingManager::init. Results are not looked at.
    virtual void applyFile(const std::string& path, const std::string& section);
    virtual void applyConfiguration(
        const orv::common::types::SmartPtr<orv::common::logging::LogManagerConfiguration>& pConfiguration);

private:
    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    const std::function<void()> m_OnApplied;
};

} // namespace orv::velmora::logging::common

#endif

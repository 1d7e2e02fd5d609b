/*
 * Keeps the process's logging in step with the log server. The constructor sets up the receiving
 * side and then sends a request; from then on receiveEvent turns each configuration event into a
 * call of applyFile or applyConfiguration, followed by the owner's onApplied. Both apply methods
 * end in LoggingManager::init.
 */
#include "bus/logging/LogConfigHelper.h"

#include "bus/IComClientQueue.h"
#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/logging/LogSrvEvents.h"
#include "bus/logging/LogSrvLogBackEndFactory.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/logging/LoggingManager.h"
#include "platform/common/utils/FileUtils.h"

#include <utility>
#include <vector>

namespace orv::velmora::logging::common
{

using orv::common::logging::Logger;
using orv::common::logging::LogManagerConfiguration;
using orv::common::types::SmartPtr;
using orv::communication::ICommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::event::OrvEventPtr;

namespace
{
const std::vector<uint32_t> CONFIG_IDS = {LogSrvEvents::CONFIG_CHANGED, LogSrvEvents::CONFIG};
}

LogConfigHelper::LogConfigHelper() : LogConfigHelper(nullptr, nullptr) {}

LogConfigHelper::LogConfigHelper(ICommunicationClient* pClient, OrvEventSerializer* pSerializer,
                                 std::function<void()> onApplied)
    : m_pClient(pClient != nullptr ? pClient : ICommunicationClient::getInstance()),
      m_pSerializer(pSerializer != nullptr ? pSerializer : OrvEventSerializer::getInstance()),
      m_OnApplied(std::move(onApplied))
{
    // The order matters from here to the send: decoding must work before events are subscribed,
    // and the back-end factory must be known before a configuration that uses it is applied. The
    // request goes last, so that its answer finds everything in place.
    m_pSerializer->registerDeserializer(this, CONFIG_IDS);
    m_pClient->getQueue(QUEUE, QUEUE_PRIORITY)->subscribe(this, CONFIG_IDS);
    // Passes on the caller's pointer, which may be null, and not the resolved m_pClient.
    registerLogSrvLogBackEndFactory(pClient);
    OrvEventPtr request(new orv::communication::event::OrvEvent(LogSrvEvents::CONFIG_REQUEST));
    m_pClient->send(request);
}

LogConfigHelper::~LogConfigHelper()
{
    // Unsubscribes first, so that the deserializer is still there while events can be delivered.
    // The same name and priority as in the constructor address the queue.
    m_pClient->getQueue(QUEUE, QUEUE_PRIORITY)->unsubscribe(this);
    m_pSerializer->unregisterDeserializer(this);
}

OrvEventPtr LogConfigHelper::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // Reads the leading id to choose the event class; the fields that follow are read into that
    // object. An unknown id returns null with the rest of the buffer unread.
    const uint32_t id = static_cast<uint32_t>(buffer.getInt());
    OrvEventPtr event;
    if (id == LogSrvEvents::CONFIG_CHANGED)
    {
        event.reset(new LogSrvConfigChangedEvent(id));
    }
    else if (id == LogSrvEvents::CONFIG)
    {
        event.reset(new LogSrvConfigEvent(id));
    }
    else
    {
        return event;
    }
    buffer >> *event;
    return event;
}

void LogConfigHelper::receiveEvent(OrvEventPtr& event)
{
    Logger logger("logconfig");
    const uint32_t id = event->getEventId();
    if (id == LogSrvEvents::CONFIG_CHANGED)
    {
        // The id does not guarantee the object's class, so the cast is checked before the path is
        // read.
        const auto* pChanged = dynamic_cast<const LogSrvConfigChangedEvent*>(event.get());
        if (pChanged == nullptr)
        {
            logger << 5 << "Invalid event object @ LogSrv::tLogSrvConfigChangedEvent";
            return;
        }
        const std::string& path = pChanged->getData2();
        logger << 2 << "new logging configuration file: " << path;
        if (path.empty())
        {
            // An empty path changes nothing, and onApplied is not called either.
            return;
        }
        if (orv::common::utils::fileExists(path))
        {
            applyFile(path, RpcLogConfiguration::SECTION);
        }
        else
        {
            // The prefix is put straight in front: "/etc/log.cfg" becomes "/cpu/etc/log.cfg". This
            // second path is not checked for existence, and onApplied follows whether or not it
            // could be loaded.
            applyFile(OTHER_PROCESSOR_PREFIX + path, RpcLogConfiguration::SECTION);
        }
        if (m_OnApplied)
        {
            m_OnApplied();
        }
    }
    else if (id == LogSrvEvents::CONFIG)
    {
        const auto* pConfig = dynamic_cast<const LogSrvConfigEvent*>(event.get());
        if (pConfig == nullptr)
        {
            logger << 5 << "Invalid event object @ LogSrv::tLogSrvConfigEvent";
            return;
        }
        // The payload is copied into an object of its own, so the configuration handed on does not
        // point into the event.
        SmartPtr<LogManagerConfiguration> pConfiguration(new RpcLogConfiguration(pConfig->getData1()));
        applyConfiguration(pConfiguration);
        if (m_OnApplied)
        {
            m_OnApplied();
        }
    }
}

void LogConfigHelper::applyFile(const std::string& path, const std::string& section)
{
    orv::common::logging::LoggingManager::get().init(path, section);
}

void LogConfigHelper::applyConfiguration(const SmartPtr<LogManagerConfiguration>& pConfiguration)
{
    orv::common::logging::LoggingManager::get().init(pConfiguration);
}

} // namespace orv::velmora::logging::common

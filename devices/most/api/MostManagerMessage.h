#ifndef KARVEX_DEVICES_MOST_API_MOSTMANAGERMESSAGE_H
#define KARVEX_DEVICES_MOST_API_MOSTMANAGERMESSAGE_H

#include "bus/event/OrvEvent.h"
#include "devices/most/api/CSwdIpcEventHeader.h"

#include <cstdint>
#include <memory>

namespace orv::carcom::mostswdl
{

/**
 * A message of the download manager as a device receives it, decoded by its id and opType
 * into its catalogue type: ProcessingAck_MGR for opType 10, ErrorAck_MGR for ErrorAck and
 * Error, Acknowledge_MGR for the acknowledgements, else the id's own type. Read it with as<T>().
 */
class MostManagerMessage
{
public:
    /// Throws InvalidArgumentException for an id the manager does not send, and for bytes
    /// that do not hold the message.
    static MostManagerMessage decode(uint32_t eventId, const uint8_t* pData, uint32_t length);

    uint32_t getEventId() const { return m_pEvent->getEventId(); }
    const CSwdIpcEventHeader& getHeader() const { return *m_pHeader; }
    /// The message as T, or null when it is of another type.
    template <class T> const T* as() const { return dynamic_cast<const T*>(m_pEvent.get()); }

private:
    MostManagerMessage(std::shared_ptr<orv::communication::event::OrvEvent> pEvent,
                       const CSwdIpcEventHeader* pHeader)
        : m_pEvent(std::move(pEvent)), m_pHeader(pHeader)
    {
    }

    std::shared_ptr<orv::communication::event::OrvEvent> m_pEvent;
    const CSwdIpcEventHeader* m_pHeader; // inside m_pEvent
};

} // namespace orv::carcom::mostswdl

#endif

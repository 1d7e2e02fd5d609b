#ifndef KARVEX_DEVICES_MOST_MOSTEVENTWRAPPERBASE_H
#define KARVEX_DEVICES_MOST_MOSTEVENTWRAPPERBASE_H

#include "devices/most/IEventWrapper.h"
#include "devices/most/api/MostSwInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::carcom::mostswdl
{
class CSwdIpcEventHeader;
}

namespace orv::velmora::system::swdownload::device::most
{

class IMostEventHandler;

/**
 * A received MOST message on its way to the manager's handler for its id: it owns the
 * decoded message and the lists some messages carry behind their fields.
 */
class MostEventWrapperBase : public utils::IEventWrapper
{
public:
    ~MostEventWrapperBase() override;

    /// eventIdToString of the wrapper's id.
    std::string getEventName() const override;
    /// The message id; 0x2900 without a message.
    virtual uint32_t getEventId() const = 0;
    /// The header's opType; 255 without a message (and for the lost-event notice).
    virtual uint8_t getOpType() const = 0;
    /// The header's msgId; 0 without a message (and for the lost-event notice).
    virtual uint32_t getMsgId() const = 0;

    /// The header, or null for the lost-event notice.
    const orv::carcom::mostswdl::CSwdIpcEventHeader* getHeader() const { return m_pHeader; }
    /// The modules behind a DeviceDescription_FB; empty for every other message.
    const MostSwInfoList& getSwInfos() const { return m_SwInfos; }
    /// The device ids behind a Notification_FB; empty for every other message.
    const std::vector<uint16_t>& getDeviceIds() const { return m_DeviceIds; }

protected:
    MostEventWrapperBase(uint32_t eventId, IMostEventHandler& handler);

    const uint32_t m_EventId;
    const orv::carcom::mostswdl::CSwdIpcEventHeader* m_pHeader; // inside the owned message
    MostSwInfoList m_SwInfos;
    std::vector<uint16_t> m_DeviceIds;
    IMostEventHandler& m_Handler;
};

/// "10515_GetBlockEx_FB/6_StartResultAck"
std::string messageToString(const MostEventWrapperBase& message);

} // namespace orv::velmora::system::swdownload::device::most

#endif

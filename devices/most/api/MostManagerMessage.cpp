/*
 * Decodes the bytes of a manager message into the catalogue type that fits its id, opType and
 * length. The header is read once on its own to learn the opType. withType then picks the type and
 * hands an empty object of it to the caller's visitor, which reads the message into it from the
 * first byte. The result shares ownership of that object and keeps a plain pointer to its header
 * part, valid as long as the object lives.
 */
#include "devices/most/api/MostManagerMessage.h"

#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostMessages.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <string>

namespace orv::carcom::mostswdl
{

namespace
{
template <class T> std::shared_ptr<T> make(uint32_t id)
{
    return std::make_shared<T>(id);
}

// The catalogue type of a manager message; null for an id the manager does not send.
template <class Visit> void withType(uint32_t id, uint8_t opType, uint32_t length, Visit&& visit)
{
    using namespace MostEventId;
    // An Error carries its error pair; the acknowledgement of a device's Error is bare.
    if (opType == OpType::PROCESSING_ACK)
    {
        // Tested before the id, as this form can come under any partner id: 10510 with opType 10
        // becomes ProcessingAck_MGR, not OpenFile_MGR.
        return visit(make<msg::ProcessingAck_MGR>(id));
    }
    // A header-only Error goes on to the switch, so under DeviceDescription_MGR it becomes
    // Acknowledge_MGR.
    if (opType == OpType::ERROR_ACK || (opType == OpType::ERROR && length > CSwdIpcEventHeader::SIZE))
    {
        return visit(make<msg::ErrorAck_MGR>(id));
    }
    switch (id)
    {
    case Notification_MGR:
    case UserInfo_MGR:
    case ProgressBar_MGR:
    case ErrorInfo_MGR:
        return visit(make<msg::Acknowledge_MGR>(id));
    case DeviceDescription_MGR:
        if (opType == OpType::STATUS)
        {
            return visit(make<msg::DeviceDescription_MGR>(id));
        }
        return visit(make<msg::Acknowledge_MGR>(id));
    case DownloadControl_MGR:
        return visit(make<msg::DownloadControl_MGR>(id));
    case DownloadStatus_MGR:
        return visit(make<msg::DownloadStatus_MGR>(id));
    case DeviceReadyState_MGR:
        return visit(make<msg::DeviceReadyState_MGR>(id));
    case MetaInfo_MGR:
        return visit(make<msg::MetaInfo_MGR>(id));
    case OpenFile_MGR:
    case OpenSystemFile_MGR:
        return visit(make<msg::OpenFile_MGR>(id));
    case CloseFile_MGR:
        return visit(make<msg::CloseFile_MGR>(id));
    case GetBlockEx_MGR:
        return visit(make<msg::GetBlockEx_MGR>(id));
    case KeepAlive_MGR:
        return visit(make<msg::KeepAlive_MGR>(id));
    case FlashTimeout_MGR:
        return visit(make<msg::FlashTimeout_MGR>(id));
    case DownloadManagerAvailability_MGR:
        return visit(make<msg::DownloadManagerAvailability_MGR>(id));
    case FBlockApplicationStatus_MGR:
        return visit(make<msg::FBlockApplicationStatus_MGR>(id));
    // DownloadVersion_MGR ends here too, although the catalogue lists it.
    default:
        throw orv::common::errors::InvalidArgumentException("MOST message " + eventIdToString(id) +
                                                            " is not sent by the download manager");
    }
}
} // namespace

MostManagerMessage MostManagerMessage::decode(uint32_t eventId, const uint8_t* pData, uint32_t length)
{
    // Must come before readHeader, which needs a complete header.
    if (pData == nullptr || length < CSwdIpcEventHeader::SIZE)
    {
        throw orv::common::errors::InvalidArgumentException(
            "MOST message " + eventIdToString(eventId) + " of " +
            std::to_string(pData != nullptr ? length : 0) + " bytes has no complete header");
    }
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(static_cast<const void*>(pData), length);
    CSwdIpcEventHeader header;
    header.readHeader(buffer);

    std::shared_ptr<orv::communication::event::OrvEvent> pEvent;
    // Set whenever withType returns, since it either visits exactly once or throws.
    const CSwdIpcEventHeader* pHeader = nullptr;
    withType(eventId, header.opType, length,
             [&](auto pMessage)
             {
                 // The header read above moved the position, and the message reads its own header
                 // again.
                 buffer.setPos(0);
                 pMessage->deserialize(buffer);
                 pHeader = pMessage.get();
                 pEvent = pMessage;
             });
    return MostManagerMessage(pEvent, pHeader);
}

} // namespace orv::carcom::mostswdl

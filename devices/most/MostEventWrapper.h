/*
 * Turns the bytes of a received MOST message into a typed wrapper and later calls the handler
 * method that belongs to its id. The static create comes first: it loads the context's receive
 * buffer, decodes the fields and what follows them, and compares message numbers to tell a stale
 * repeat from a new message. The wrapper then carries the decoded message until process passes it
 * to IMostEventHandler. Receive buffer and last message number live in the context and are shared
 * by successive calls of create, so messages sharing a context have to be decoded one at a time
 * and in their order of arrival.
 */
#ifndef KARVEX_DEVICES_MOST_MOSTEVENTWRAPPER_H
#define KARVEX_DEVICES_MOST_MOSTEVENTWRAPPER_H

#include "bus/event/OrvTemplateEvent.h"
#include "devices/most/MostEventWrapperBase.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostMessageDump.h"
#include "devices/most/api/MostMessages.h"
#include "platform/common/errors/InvalidArgumentException.h"

#include <memory>
#include <string>
#include <type_traits>

namespace orv::velmora::system::swdownload::device::most
{

// Declared ahead of its definition because the request aliases and the handler interface name it
// first; they use it just by reference, so the incomplete type is enough.
template <uint32_t ID, class Event> class MostEventWrapper;

namespace mostids = orv::carcom::mostswdl::MostEventId;
namespace mostmsg = orv::carcom::mostswdl::msg;

/// The lost-event notice: the id of the event that was not delivered and an error code.
using LostEventNotice = orv::carcom::interface::LostEventNotice;

// The received messages as their handlers see them.
using NotificationRequest = MostEventWrapper<mostids::Notification_FB, mostmsg::Notification_FB>;
using DeviceDescriptionRequest =
    MostEventWrapper<mostids::DeviceDescription_FB, mostmsg::DeviceDescription_FB>;
using DownloadStatusRequest = MostEventWrapper<mostids::DownloadStatus_FB, mostmsg::DownloadStatus_FB>;
using DeviceReadyStateRequest = MostEventWrapper<mostids::DeviceReadyState_FB, mostmsg::DeviceReadyState_FB>;
using MetaInfoRequest = MostEventWrapper<mostids::MetaInfo_FB, mostmsg::MetaInfo_FB>;
using OpenFileRequest = MostEventWrapper<mostids::OpenFile_FB, mostmsg::OpenFile_FB>;
using OpenSystemFileRequest = MostEventWrapper<mostids::OpenSystemFile_FB, mostmsg::OpenSystemFile_FB>;
using CloseFileRequest = MostEventWrapper<mostids::CloseFile_FB, mostmsg::CloseFile_FB>;
using GetBlockExRequest = MostEventWrapper<mostids::GetBlockEx_FB, mostmsg::GetBlockEx_FB>;
using UserInfoRequest = MostEventWrapper<mostids::UserInfo_FB, mostmsg::UserInfo_FB>;
using ProgressBarRequest = MostEventWrapper<mostids::ProgressBar_FB, mostmsg::ProgressBar_FB>;
using KeepAliveRequest = MostEventWrapper<mostids::KeepAlive_FB, mostmsg::KeepAlive_FB>;
using FlashTimeoutRequest = MostEventWrapper<mostids::FlashTimeout_FB, mostmsg::FlashTimeout_FB>;
using ErrorInfoRequest = MostEventWrapper<mostids::ErrorInfo_FB, mostmsg::ErrorInfo_FB>;
using DownloadManagerAvailabilityRequest =
    MostEventWrapper<mostids::DownloadManagerAvailability_FB, mostmsg::DownloadManagerAvailability_FB>;
using FBlockApplicationStatusRequest =
    MostEventWrapper<mostids::FBlockApplicationStatus_FB, mostmsg::FBlockApplicationStatus_FB>;
using LostEventRequest = MostEventWrapper<mostids::LOST_EVENT_NOTICE, LostEventNotice>;

/// The handlers of received MOST messages (the download manager); called on the MOST thread.
class IMostEventHandler
{
public:
    virtual ~IMostEventHandler() = default;
    // The request is lent for the duration of the call. A handler that needs the message
    // afterwards has to copy what it wants, since the wrapper and the lists in it are freed by
    // their owner.
    virtual void handleNotification(const NotificationRequest& request) = 0;
    virtual void handleDeviceDescription(const DeviceDescriptionRequest& request) = 0;
    virtual void handleDownloadStatus(const DownloadStatusRequest& request) = 0;
    virtual void handleDeviceReadyState(const DeviceReadyStateRequest& request) = 0;
    virtual void handleMetaInfo(const MetaInfoRequest& request) = 0;
    virtual void handleOpenFile(const OpenFileRequest& request) = 0;
    virtual void handleOpenSystemFile(const OpenSystemFileRequest& request) = 0;
    virtual void handleCloseFile(const CloseFileRequest& request) = 0;
    virtual void handleGetBlockEx(const GetBlockExRequest& request) = 0;
    virtual void handleUserInfo(const UserInfoRequest& request) = 0;
    virtual void handleProgressBar(const ProgressBarRequest& request) = 0;
    virtual void handleKeepAlive(const KeepAliveRequest& request) = 0;
    virtual void handleFlashTimeout(const FlashTimeoutRequest& request) = 0;
    virtual void handleErrorInfo(const ErrorInfoRequest& request) = 0;
    virtual void handleDownloadManagerAvailability(const DownloadManagerAvailabilityRequest& request) = 0;
    virtual void handleFBlockApplicationStatus(const FBlockApplicationStatusRequest& request) = 0;
    // This request has no header: getHeader returns null and getMsgId 0, so code shared with the
    // other handlers must not rely on them.
    virtual void handleLostEvent(const LostEventRequest& request) = 0;
};

/**
 * One received message of id ID, decoded as Event. create decodes the bytes of a message,
 * reads what some messages carry behind their fields, logs it and drops a stale repeat;
 * process hands the wrapper to the handler for its id.
 */
template <uint32_t ID, class Event> class MostEventWrapper : public MostEventWrapperBase
{
public:
    // A compile-time constant, so the if constexpr branches below drop the code that reads header
    // fields, and a notice type without such fields still compiles.
    static constexpr bool IS_NOTICE = (ID == mostids::LOST_EVENT_NOTICE);

    /**
     * Decodes the message over the context's receive buffer. Empty for a repeat (non-zero
     * retryIndex) whose msgId is not above the last decoded one. Bytes that do not hold the
     * message (a header cut short, fields past the end) throw InvalidArgumentException; the
     * last msgId then stays.
     */
    static std::unique_ptr<MostEventWrapperBase>
    create(MostReceiveContext& context, IMostEventHandler& handler, const uint8_t* pData, uint32_t length)
    {
        // The private constructor is out of reach for std::make_unique, hence the plain new. The
        // pointer owns the wrapper from here on, so an exception during decoding frees it.
        std::unique_ptr<MostEventWrapper> wrapper(new MostEventWrapper(handler));
        orv::common::ipc::RpcBuffer& buffer = context.getReceiveBuffer();
        // A null pointer counts as zero bytes whatever length says, so null with length 40 is
        // handled like an empty message.
        buffer.init(static_cast<const void*>(pData), pData != nullptr ? length : 0);
        // Tested before any field is decoded. The lost-event notice is exempt, as it does not
        // start with this header.
        if (!IS_NOTICE && buffer.getCapacity() < orv::carcom::mostswdl::CSwdIpcEventHeader::SIZE)
        {
            // Without its header a message has no sender, number or operation to act on.
            throw orv::common::errors::InvalidArgumentException(
                "MOST message " + orv::carcom::mostswdl::eventIdToString(ID) + " of " +
                std::to_string(buffer.getCapacity()) + " bytes has no complete header");
        }
        // The order matters: decoding the fields leaves the buffer positioned behind them, which
        // is where readExtraData starts. Both run before the last msgId is changed, so a message
        // that throws here leaves no trace in the context.
        buffer >> *wrapper->m_pEvent;
        wrapper->readExtraData(buffer);

        const uint32_t msgId = wrapper->getMsgId();
        const orv::common::logging::Logger& logger = context.getLogger();
        // Asking first saves building the dump of the whole message when this level is switched
        // off.
        if (logger.isEnabled(1))
        {
            logger << 1 << "De-serialized event (msgId=" << msgId << ") " << messageToString(*wrapper) << ": "
                   << orv::carcom::mostswdl::dumpMostMessage(pData, pData != nullptr ? length : 0);
        }
        if constexpr (IS_NOTICE)
        {
            // Numbering starts afresh after a notice. With 57 as the last msgId, a repeat of 57
            // would be dropped; after the notice it is compared with 0, counts as newer and is
            // delivered.
            context.setLastMsgId(0);
            return wrapper;
        }
        else
        {
            const uint8_t retryIndex = wrapper->m_pEvent->retryIndex;
            // Fetched before the next line overwrites it, because the comparison below needs the
            // previous number.
            const uint32_t lastMsgId = context.getLastMsgId();
            context.setLastMsgId(msgId);
            // A first delivery (retryIndex 0) is accepted without comparing numbers, so msgId 3
            // after 57 still gets through, as when a sender starts counting again.
            if (retryIndex != 0)
            {
                // Strictly above: after msgId 57, a repeat of 57 has been decoded before and is
                // dropped, while a repeat of 58 is delivered because its number is still new here.
                const bool newer = msgId > lastMsgId;
                logger << 4 << (newer ? "Received event " : "Ignoring event ") << messageToString(*wrapper)
                       << " with retry index " << static_cast<unsigned>(retryIndex) << "!"
                       << " (msgId=" << msgId << ")";
                if (!newer)
                {
                    // Null is a regular result and not an error, so a caller has to expect it; the
                    // message has been logged and its number stored all the same.
                    return nullptr;
                }
            }
            return wrapper;
        }
    }

    void process() override;

    uint32_t getEventId() const override { return m_pEvent ? ID : mostids::NONE; }
    uint8_t getOpType() const override
    {
        if constexpr (IS_NOTICE)
        {
            return orv::carcom::mostswdl::OpType::DONT_CARE;
        }
        else
        {
            return m_pEvent ? m_pEvent->opType : orv::carcom::mostswdl::OpType::DONT_CARE;
        }
    }
    uint32_t getMsgId() const override
    {
        if constexpr (IS_NOTICE)
        {
            return 0;
        }
        else
        {
            return m_pEvent ? m_pEvent->msgId : 0;
        }
    }

    /// The decoded message.
    const Event& getEvent() const { return *m_pEvent; }

private:
    // The handler is kept by reference and called later from process, so it has to outlive the
    // wrapper. The message is created with its id before any bytes are decoded.
    explicit MostEventWrapper(IMostEventHandler& handler)
        : MostEventWrapperBase(ID, handler), m_pEvent(new Event(ID))
    {
        if constexpr (!IS_NOTICE)
        {
            // Points into the message that m_pEvent owns. It stays valid as long as the wrapper,
            // because m_pEvent is not replaced after construction.
            m_pHeader = m_pEvent.get();
        }
    }

    void readExtraData(orv::common::ipc::RpcBuffer& buffer)
    {
        if constexpr (ID == mostids::DeviceDescription_FB)
        {
            // The list lands in the base class, so it can be read through getSwInfos without
            // knowing the message type.
            buffer >> m_SwInfos;
        }
        else if constexpr (ID == mostids::Notification_FB)
        {
            // Never more ids than announced, nor than the bytes hold.
            m_DeviceIds.clear();
            // An id takes four bytes. With 5 announced and 12 bytes left, three are read and the
            // loop ends without an exception; with 2 announced, two are read and the other 4 bytes
            // stay unread.
            for (unsigned i = 0; i < m_pEvent->getData2() && buffer.getRemainingSize() >= 4; ++i)
            {
                // The id travels as 32 bits and its low 16 are kept: 0x00010203 becomes 0x0203.
                m_DeviceIds.push_back(static_cast<uint16_t>(buffer.getInt()));
            }
        }
        else
        {
            (void)buffer;
        }
    }

    std::unique_ptr<Event> m_pEvent;
};

/// The handler operation of each received id.
template <uint32_t ID> struct MostEventHandlerSlot;
// Generates the specialization that ties an id to a handler method. The primary template has no
// definition, so a wrapper whose id is missing from the list below fails to compile instead of
// losing its messages at run time.
#define KARVEX_MOST_HANDLER_SLOT(ID_, METHOD_)                                                               \
    template <> struct MostEventHandlerSlot<ID_>                                                             \
    {                                                                                                        \
        template <class W> static void call(IMostEventHandler& handler, const W& request)                    \
        {                                                                                                    \
            handler.METHOD_(request);                                                                        \
        }                                                                                                    \
    };
// A new received message needs a request alias, a method in IMostEventHandler and a line here. An
// id may appear once, as a second specialization for it is a compile error.
KARVEX_MOST_HANDLER_SLOT(mostids::Notification_FB, handleNotification)
KARVEX_MOST_HANDLER_SLOT(mostids::DeviceDescription_FB, handleDeviceDescription)
KARVEX_MOST_HANDLER_SLOT(mostids::DownloadStatus_FB, handleDownloadStatus)
KARVEX_MOST_HANDLER_SLOT(mostids::DeviceReadyState_FB, handleDeviceReadyState)
KARVEX_MOST_HANDLER_SLOT(mostids::MetaInfo_FB, handleMetaInfo)
KARVEX_MOST_HANDLER_SLOT(mostids::OpenFile_FB, handleOpenFile)
KARVEX_MOST_HANDLER_SLOT(mostids::OpenSystemFile_FB, handleOpenSystemFile)
KARVEX_MOST_HANDLER_SLOT(mostids::CloseFile_FB, handleCloseFile)
KARVEX_MOST_HANDLER_SLOT(mostids::GetBlockEx_FB, handleGetBlockEx)
KARVEX_MOST_HANDLER_SLOT(mostids::UserInfo_FB, handleUserInfo)
KARVEX_MOST_HANDLER_SLOT(mostids::ProgressBar_FB, handleProgressBar)
KARVEX_MOST_HANDLER_SLOT(mostids::KeepAlive_FB, handleKeepAlive)
KARVEX_MOST_HANDLER_SLOT(mostids::FlashTimeout_FB, handleFlashTimeout)
KARVEX_MOST_HANDLER_SLOT(mostids::ErrorInfo_FB, handleErrorInfo)
KARVEX_MOST_HANDLER_SLOT(mostids::DownloadManagerAvailability_FB, handleDownloadManagerAvailability)
KARVEX_MOST_HANDLER_SLOT(mostids::FBlockApplicationStatus_FB, handleFBlockApplicationStatus)
KARVEX_MOST_HANDLER_SLOT(mostids::LOST_EVENT_NOTICE, handleLostEvent)
#undef KARVEX_MOST_HANDLER_SLOT

template <uint32_t ID, class Event> void MostEventWrapper<ID, Event>::process()
{
    // Passes the wrapper with its full type, so the handler can call getEvent without a cast. The
    // method is chosen at compile time; this definition follows the slots so that their
    // specializations are known when it is instantiated.
    MostEventHandlerSlot<ID>::call(m_Handler, *this);
}

} // namespace orv::velmora::system::swdownload::device::most

#endif

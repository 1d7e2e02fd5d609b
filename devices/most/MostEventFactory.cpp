/*
 * Turns the id of a received message into a wrapper object by searching a constant table that
 * pairs ids with the static create functions of the request types. The matching function gets the
 * context, the handler and the raw bytes unchanged, and its result goes straight back to the
 * caller. The known flag is reported separately because an empty result alone does not tell an id
 * without a decoding from a dropped repeat.
 */
#include "devices/most/MostEventFactory.h"

#include "devices/most/MostEventWrapper.h"

namespace orv::velmora::system::swdownload::device::most
{

namespace
{
using Create = std::unique_ptr<MostEventWrapperBase> (*)(MostReceiveContext&, IMostEventHandler&,
                                                         const uint8_t*, uint32_t);

struct Decoding
{
    uint32_t id;
    Create create;
};

// A message type needs a row here to be decoded. Keep the ids unique: the search stops at the
// first match, so a later row with the same id would never be reached.
const Decoding DECODINGS[] = {
    {mostids::Notification_FB, &NotificationRequest::create},
    {mostids::DeviceDescription_FB, &DeviceDescriptionRequest::create},
    {mostids::DownloadStatus_FB, &DownloadStatusRequest::create},
    {mostids::DeviceReadyState_FB, &DeviceReadyStateRequest::create},
    {mostids::MetaInfo_FB, &MetaInfoRequest::create},
    {mostids::OpenFile_FB, &OpenFileRequest::create},
    {mostids::OpenSystemFile_FB, &OpenSystemFileRequest::create},
    {mostids::CloseFile_FB, &CloseFileRequest::create},
    {mostids::GetBlockEx_FB, &GetBlockExRequest::create},
    {mostids::UserInfo_FB, &UserInfoRequest::create},
    {mostids::ProgressBar_FB, &ProgressBarRequest::create},
    {mostids::KeepAlive_FB, &KeepAliveRequest::create},
    {mostids::FlashTimeout_FB, &FlashTimeoutRequest::create},
    {mostids::ErrorInfo_FB, &ErrorInfoRequest::create},
    {mostids::DownloadManagerAvailability_FB, &DownloadManagerAvailabilityRequest::create},
    {mostids::FBlockApplicationStatus_FB, &FBlockApplicationStatusRequest::create},
    {mostids::LOST_EVENT_NOTICE, &LostEventRequest::create},
};
} // namespace

std::unique_ptr<MostEventWrapperBase> MostEventFactory::create(MostReceiveContext& context,
                                                               IMostEventHandler& handler, uint32_t eventId,
                                                               const uint8_t* pData, uint32_t length,
                                                               bool& known)
{
    for (const Decoding& decoding : DECODINGS)
    {
        if (decoding.id == eventId)
        {
            // Stays true even when the decoder returns an empty result.
            known = true;
            return decoding.create(context, handler, pData, length);
        }
    }
    known = false;
    return nullptr;
}

} // namespace orv::velmora::system::swdownload::device::most

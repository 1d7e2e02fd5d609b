#ifndef KARVEX_DEVICES_MOST_MOSTEVENTFACTORY_H
#define KARVEX_DEVICES_MOST_MOSTEVENTFACTORY_H

#include <cstdint>
#include <memory>

namespace orv::velmora::system::swdownload::device::most
{

class IMostEventHandler;
class MostEventWrapperBase;
class MostReceiveContext;

/// Picks the decoding of a received message by its id.
class MostEventFactory
{
public:
    /**
     * The wrapper of the message (see MostEventWrapper::create); empty for a dropped repeat.
     * known: whether a decoding exists for the id (DownloadControl_FB, DownloadVersion_FB and
     * ids outside the catalogue have none; they give an empty result).
     */
    static std::unique_ptr<MostEventWrapperBase> create(MostReceiveContext& context,
                                                        IMostEventHandler& handler, uint32_t eventId,
                                                        const uint8_t* pData, uint32_t length, bool& known);
};

} // namespace orv::velmora::system::swdownload::device::most

#endif

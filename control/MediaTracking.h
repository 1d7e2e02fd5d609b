#ifndef KARVEX_CONTROL_MEDIATRACKING_H
#define KARVEX_CONTROL_MEDIATRACKING_H

#include "control/IMediaSource.h"
#include "control/MediaEventHandler.h"
#include "control/MediaList.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/Clock.h"

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::media
{

/**
 * The unit's media as the media service announces them: the receiver of its events on the
 * media worker and the medium list built on it, the list its first observer. Observers added
 * here are told after the list has taken each event in.
 */
class MediaTracking : public IMediaSource
{
public:
    /// Through the process's serializer and bus client.
    explicit MediaTracking(utils::ZuruWorker& worker);
    MediaTracking(utils::ZuruWorker& worker, orv::communication::OrvEventSerializer* pSerializer,
                  orv::communication::ICommunicationClient* pClient);

    MediumMap getMedia() const override;
    bool contains(uint32_t medium) const override;
    void addObserver(IMediaObserver* pObserver) override;
    void removeObserver(IMediaObserver* pObserver) override;
    /// Until the first answer or FIRST_LIST_WAIT_MS after construction: the media service
    /// answers the request some time after start-up, and a request of the tester before that
    /// would find no medium. The answer's events are told right here, on the media worker.
    void awaitFirstList() override;

    static constexpr uint32_t FIRST_LIST_WAIT_MS = 5000;

private:
    orv::common::logging::Logger m_Logger;
    MediaEventHandler m_Handler;
    MediaList m_List; // after the handler: built on it, gone before it
    const orv::common::time::Clock::Deadline m_FirstListDeadline;
};

} // namespace orv::velmora::system::swdownload::media

#endif

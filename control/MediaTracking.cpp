#include "control/MediaTracking.h"

#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"

#include <exception>

namespace orv::velmora::system::swdownload::media
{

MediaTracking::MediaTracking(utils::ZuruWorker& worker)
    : MediaTracking(worker, orv::communication::OrvEventSerializer::getInstance(),
                    orv::communication::ICommunicationClient::getInstance())
{
}

MediaTracking::MediaTracking(utils::ZuruWorker& worker, orv::communication::OrvEventSerializer* pSerializer,
                             orv::communication::ICommunicationClient* pClient)
    : m_Logger("orv.system.zuru.media"), m_Handler(worker, pSerializer, pClient), m_List(m_Handler, pClient),
      m_FirstListDeadline(orv::common::time::Clock::deadlineAfter(FIRST_LIST_WAIT_MS))
{
}

void MediaTracking::awaitFirstList()
{
    while (!m_List.hasHeard())
    {
        // Taken before the look at the list: an event another thread tells after it ends the
        // wait below, so the answer it brings is not waited for until the deadline.
        const uint64_t told = m_Handler.toldCount();
        // The worker runs this very request: what arrived meanwhile is told here.
        try
        {
            m_Handler.processReceivedEvents();
        }
        catch (const std::exception& e)
        {
            m_Logger << 4 << "awaitFirstList: a media observer failed: " << e.what();
        }
        if (m_List.hasHeard() || !m_Handler.waitForReceivedEvent(m_FirstListDeadline, told))
        {
            return;
        }
    }
}

IMediaSource::MediumMap MediaTracking::getMedia() const
{
    MediumMap media;
    for (auto& entry : m_List.getMediaList())
    {
        media.emplace_hint(media.end(), entry.first, std::move(entry.second.mountPoints));
    }
    return media;
}

bool MediaTracking::contains(uint32_t medium) const
{
    return m_List.isMediumPresent(medium);
}

void MediaTracking::addObserver(IMediaObserver* pObserver)
{
    m_Handler.addObserver(pObserver);
}

void MediaTracking::removeObserver(IMediaObserver* pObserver)
{
    m_Handler.removeObserver(pObserver);
}

} // namespace orv::velmora::system::swdownload::media

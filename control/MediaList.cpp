#include "control/MediaList.h"

#include "bus/ICommunicationClient.h"
#include "bus/media/VolumeManagementEvent.h"
#include "control/MediaEventHandler.h"
#include "platform/common/system/MutexGuard.h"

#include <utility>

namespace orv::velmora::system::swdownload::media
{

using orv::common::system::MutexGuard;

MediaList::MediaList(MediaEventHandler& handler)
    : MediaList(handler, orv::communication::ICommunicationClient::getInstance())
{
}

MediaList::MediaList(MediaEventHandler& handler, orv::communication::ICommunicationClient* pClient)
    : m_Handler(handler)
{
    // Registered before asking, so that the media announced in reply reach the list.
    m_Handler.addObserver(this);
    if (pClient != nullptr)
    {
        orv::communication::event::OrvEventPtr request(
            new orv::communication::event::OrvEvent(MediaEvents::MEDIA_REQUEST));
        pClient->send(request);
    }
}

MediaList::~MediaList()
{
    m_Handler.removeObserver(this);
}

void MediaList::onMediumAdded(uint32_t mediumId, std::vector<std::string> mountPoints)
{
    store(mediumId, std::move(mountPoints));
}

void MediaList::onMediumPresent(uint32_t mediumId, std::vector<std::string> mountPoints)
{
    store(mediumId, std::move(mountPoints));
}

void MediaList::onMediumRemoved(uint32_t mediumId, std::vector<std::string> /*mountPoints*/)
{
    {
        MutexGuard guard(m_Mutex);
        m_Media.erase(Media::keyOf(mediumId));
    }
    m_Heard = true;
}

void MediaList::onMediumCheck(uint32_t /*mediumId*/)
{
    m_Heard = true;
}

void MediaList::onMediumFailed(uint32_t /*mediumId*/)
{
    m_Heard = true;
}

bool MediaList::isMediumPresent(uint32_t mediumId) const
{
    MutexGuard guard(m_Mutex);
    return m_Media.count(mediumId) != 0;
}

MediaList::MediumMap MediaList::getMediaList() const
{
    MutexGuard guard(m_Mutex);
    return m_Media;
}

void MediaList::store(uint32_t mediumId, std::vector<std::string>&& mountPoints)
{
    {
        MutexGuard guard(m_Mutex);
        m_Media[Media::keyOf(mediumId)].mountPoints = std::move(mountPoints);
    }
    m_Heard = true;
}

} // namespace orv::velmora::system::swdownload::media

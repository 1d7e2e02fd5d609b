#include "control/MediaList.h"

#include "bus/ICommunicationClient.h"
#include "bus/media/VolumeManagementEvent.h"
#include "control/MediaEventHandler.h"
#include "files/LinkFreePath.h"
#include "platform/common/os/FileDescriptor.h"
#include "platform/common/system/MutexGuard.h"

#include <cerrno>
#include <utility>

namespace orv::velmora::system::swdownload::media
{

using orv::common::system::MutexGuard;

namespace
{
// Why the medium reader can never read below the mount point, or empty when it can (a folder
// that is not there yet is no reason: it may be mounted later).
std::string unreadableBecause(const std::string& mountPoint)
{
    std::string folder;
    std::string name;
    utils::LinkFreePath::splitRoot(mountPoint, folder, name);
    const orv::common::os::FileDescriptor opened(utils::LinkFreePath::openFolder(folder, name, false));
    const int error = errno;
    if (opened.get() >= 0 || (error != ELOOP && error != ENOTDIR && error != EINVAL))
    {
        return {};
    }
    return utils::LinkFreePath::refusal(mountPoint, error);
}
} // namespace

MediaList::MediaList(MediaEventHandler& handler)
    : MediaList(handler, orv::communication::ICommunicationClient::getInstance())
{
}

MediaList::MediaList(MediaEventHandler& handler, orv::communication::ICommunicationClient* pClient)
    : m_Logger("orv.system.zuru.media"), m_Handler(handler)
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
    forget(mediumId);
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
    // Consumers try the mount points in order: one that can never be read is left out, and only
    // a medium with none left is refused.
    std::vector<std::string> readable;
    std::vector<std::string> reasons;
    for (std::string& mountPoint : mountPoints)
    {
        std::string why = unreadableBecause(mountPoint);
        if (why.empty())
        {
            readable.push_back(std::move(mountPoint));
        }
        else
        {
            reasons.push_back(std::move(why));
        }
    }
    const bool refused = readable.empty() && !reasons.empty();
    for (const std::string& why : reasons)
    {
        m_Logger << 4 << "Medium " << mediumId << (refused ? " refused: " : " mount point left out: ") << why;
    }
    if (refused)
    {
        forget(mediumId);
        return;
    }
    {
        MutexGuard guard(m_Mutex);
        m_Media[Media::keyOf(mediumId)].mountPoints = std::move(readable);
    }
    m_Heard = true;
}

void MediaList::forget(uint32_t mediumId)
{
    {
        MutexGuard guard(m_Mutex);
        m_Media.erase(Media::keyOf(mediumId));
    }
    m_Heard = true;
}

} // namespace orv::velmora::system::swdownload::media

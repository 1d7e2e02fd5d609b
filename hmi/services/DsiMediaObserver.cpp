/*
 * Turns the download manager's medium list into the bit set the HMI shows. An added or removed
 * medium triggers a rebuild, sent at once through the listener as a valid attribute. The
 * identifiers and mount points that come with the events are ignored; present, check and failed
 * events send nothing.
 */
#include "hmi/services/DsiMediaObserver.h"

#include "control/DownloadManager.h"
#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/services/DsiMedium.h"

namespace orv::velmora::system::swdownload::dsi
{

DsiMediaObserver::DsiMediaObserver(DownloadManager* pDownloadManager)
    : m_Listener(0), m_pDownloadManager(pDownloadManager)
{
}

int8_t DsiMediaObserver::getAvailableMedia() const
{
    uint8_t bits = 0;
    for (const auto& entry : m_pDownloadManager->getMediumList())
    {
        const DsiMedium* pMedium = DsiMedium::byMediumId(entry.first);
        if (pMedium != nullptr)
        {
            bits |= pMedium->m_AvailableBit;
        }
    }
    // The highest bit in the medium table is 0x40, so the signed result stays positive: drive and
    // USB give 0x06.
    return static_cast<int8_t>(bits);
}

void DsiMediaObserver::sendAvailableMedia()
{
    m_Listener.updateAvailableMedia(getAvailableMedia(), orv::velmora::hmi::dsi::base::ATTRVALIDFLAG_VALID);
}

void DsiMediaObserver::onMediumAdded(uint32_t, std::vector<std::string>)
{
    sendAvailableMedia();
}

void DsiMediaObserver::onMediumRemoved(uint32_t, std::vector<std::string>)
{
    sendAvailableMedia();
}

void DsiMediaObserver::onMediumPresent(uint32_t, std::vector<std::string>) {}

void DsiMediaObserver::onMediumCheck(uint32_t) {}

void DsiMediaObserver::onMediumFailed(uint32_t) {}

} // namespace orv::velmora::system::swdownload::dsi

/*
 * Turns a successful end of the back documentation into the HMI's answer: a finish with both flags
 * set answers true, while start, abort and other finishes send nothing from here.
 */
#include "hmi/services/DsiDownloadObserver.h"

#include "control/ObserverRegistry.h"
#include "hmi/services/ZuruSelection.h"

namespace orv::velmora::system::swdownload::dsi
{

DsiDownloadObserver::DsiDownloadObserver(DownloadManager&, ZuruSelection* pSelection)
    : m_pSelection(pSelection)
{
    observers::ObserverRegistry::getInstance()->addBackDocumentationObserver(this);
}

DsiDownloadObserver::~DsiDownloadObserver()
{
    // The registry was given a raw pointer, so it must be withdrawn before this object is gone.
    observers::ObserverRegistry::getInstance()->removeBackDocumentationObserver(this);
}

void DsiDownloadObserver::onStartBackDocumentation() {}

void DsiDownloadObserver::onAbortBackDocumentation() {}

void DsiDownloadObserver::onFinishBackDocumentation(bool deviceTableStored, bool backDocumentationStarted)
{
    if (deviceTableStored && backDocumentationStarted && m_pSelection != nullptr)
    {
        m_pSelection->answerStartVersionUpload(true);
    }
}

} // namespace orv::velmora::system::swdownload::dsi

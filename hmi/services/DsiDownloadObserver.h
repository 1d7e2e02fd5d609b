#ifndef KARVEX_HMI_SERVICES_DSIDOWNLOADOBSERVER_H
#define KARVEX_HMI_SERVICES_DSIDOWNLOADOBSERVER_H

#include "control/api/IBackDocumentationObserver.h"

namespace orv::velmora::system::swdownload
{
class DownloadManager;
}

namespace orv::velmora::system::swdownload::dsi
{

class ZuruSelection;

/**
 * Answers the HMI's startVersionUpload once the back documentation it started has finished
 * with the device table stored. Registered with the observer registry for its lifetime; called
 * on the thread that handles the tester's confirmation.
 */
class DsiDownloadObserver : public observers::IBackDocumentationObserver
{
public:
    /// The manager is the one whose back documentation is followed (through the registry).
    DsiDownloadObserver(DownloadManager& downloadManager, ZuruSelection* pSelection);
    ~DsiDownloadObserver() override;
    DsiDownloadObserver(const DsiDownloadObserver&) = delete;
    DsiDownloadObserver& operator=(const DsiDownloadObserver&) = delete;

    void onStartBackDocumentation() override;
    void onAbortBackDocumentation() override;
    void onFinishBackDocumentation(bool deviceTableStored, bool backDocumentationStarted) override;

private:
    ZuruSelection* m_pSelection;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif

#ifndef KARVEX_CONTROL_API_IBACKDOCUMENTATIONOBSERVER_H
#define KARVEX_CONTROL_API_IBACKDOCUMENTATIONOBSERVER_H

namespace orv::velmora::system::swdownload::observers
{

/// Told of the back documentation shown after an update.
class IBackDocumentationObserver
{
public:
    virtual ~IBackDocumentationObserver() {}
    virtual void onStartBackDocumentation() = 0;
    /// The user aborted it; the restart of the unit follows.
    virtual void onAbortBackDocumentation() = 0;
    /**
     * It was confirmed. deviceTableWritten: the external devices went into the device table
     * file; wasShown: the download state showed the back documentation at the confirmation.
     */
    virtual void onFinishBackDocumentation(bool deviceTableWritten, bool wasShown) = 0;
};

} // namespace orv::velmora::system::swdownload::observers

#endif

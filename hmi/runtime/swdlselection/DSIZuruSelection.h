#ifndef ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTION_H
#define ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTION_H

#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdlselection/LameClient.h"
#include "hmi/runtime/swdlselection/ZuruSelectionTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

/**
 * Provider base of ZuruSelection: one operation per request and one update operation per
 * attribute (which sends the attribute's value through a listener). The base bodies only
 * log that the message is lost. Operations run on the event-dispatch thread with the
 * proxy's provider mutex held: queue the work and return.
 */
class DSIZuruSelection
{
public:
    static const int MEDIUM_INTERNAL_DRIVE = 2;
    static const int MEDIUM_USB_FS = 3;
    static const int MEDIUM_SD_1 = 4;
    static const int MEDIUM_SD_2 = 5;
    static const int MEDIUM_OTA = 7;
    static const int RELEASERESULT_OK = 1;
    static const int RELEASERESULT_ERROR_READ = 3;
    static const int RELEASERESULT_ERROR_NO_RELEASES = 7;
    static const int RELEASERESULT_ERROR_MEDIUM_UNAVAILABLE = 8;
    static const int METAINFORESULT_OK = 1;
    static const int METAINFORESULT_ERROR_PARSE = 4;
    static const int METAINFORESULT_ERROR_MEDIUM_UNAVAILABLE = 8;

    /// Not registered: call registerAtProxy (and deregisterAtProxy in the destructor).
    explicit DSIZuruSelection(int instance);
    /// Registers at once when registerNow; the destructor then deregisters.
    DSIZuruSelection(int instance, bool registerNow);
    virtual ~DSIZuruSelection();
    DSIZuruSelection(const DSIZuruSelection&) = delete;
    DSIZuruSelection& operator=(const DSIZuruSelection&) = delete;

    void registerAtProxy();
    void deregisterAtProxy();
    int getInstanceId() const { return m_Instance; }

#define DSI_X(id, name, ...) virtual void name(DSI_SIGNATURE(__VA_ARGS__));
    ZURUSELECTION_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) virtual void update##name();
    ZURUSELECTION_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    void dummy(const char* pOperation) const;

    int m_Instance;
    orv::common::logging::Logger m_Logger;
    bool m_Registered;
};

} // namespace orv::velmora::hmi::dsi::swdlselection

#endif

#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESS_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_DSIZURUPROGRESS_H

#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdlprogress/DeviceOverviewProgress.h"
#include "hmi/runtime/swdlprogress/GeneralProgress.h"
#include "hmi/runtime/swdlprogress/ZuruProgressTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

/**
 * Provider base of ZuruProgress: one operation per request and one update operation per
 * attribute (which sends the attribute's value through a listener). The base bodies only
 * log that the message is lost. Operations run on the event-dispatch thread with the
 * proxy's provider mutex held: queue the work and return.
 */
class DSIZuruProgress
{
public:
    static const int TRIGGER_TRIGGER_REBOOT = 1;
    static const int TRIGGER_TRIGGER_SUMMARY = 2;
    static const int TRIGGER_TRIGGER_READING_METAINFO = 3;
    static const int ATTRVALIDFLAG_VALID = 1;

    /// Not registered: call registerAtProxy (and deregisterAtProxy in the destructor).
    explicit DSIZuruProgress(int instance);
    /// Registers at once when registerNow; the destructor then deregisters.
    DSIZuruProgress(int instance, bool registerNow);
    virtual ~DSIZuruProgress();
    DSIZuruProgress(const DSIZuruProgress&) = delete;
    DSIZuruProgress& operator=(const DSIZuruProgress&) = delete;

    void registerAtProxy();
    void deregisterAtProxy();
    int getInstanceId() const { return m_Instance; }

#define DSI_X(id, name, ...) virtual void name(DSI_SIGNATURE(__VA_ARGS__));
    ZURUPROGRESS_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) virtual void update##name();
    ZURUPROGRESS_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    void dummy(const char* pOperation) const;

    int m_Instance;
    orv::common::logging::Logger m_Logger;
    bool m_Registered;
};

} // namespace orv::velmora::hmi::dsi::swdlprogress

#endif

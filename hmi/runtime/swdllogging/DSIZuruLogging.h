#ifndef ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGING_H
#define ORV_VELMORA_HMI_DSI_SWDLLOGGING_DSIZURULOGGING_H

#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdllogging/ZuruLoggingTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdllogging
{

/**
 * Provider base of ZuruLogging: one operation per request. The base bodies only
 * log that the message is lost. Operations run on the event-dispatch thread with the
 * proxy's provider mutex held: queue the work and return.
 */
class DSIZuruLogging
{
public:
    /// Not registered: call registerAtProxy (and deregisterAtProxy in the destructor).
    explicit DSIZuruLogging(int instance);
    /// Registers at once when registerNow; the destructor then deregisters.
    DSIZuruLogging(int instance, bool registerNow);
    virtual ~DSIZuruLogging();
    DSIZuruLogging(const DSIZuruLogging&) = delete;
    DSIZuruLogging& operator=(const DSIZuruLogging&) = delete;

    void registerAtProxy();
    void deregisterAtProxy();
    int getInstanceId() const { return m_Instance; }

#define DSI_X(id, name, ...) virtual void name(DSI_SIGNATURE(__VA_ARGS__));
    ZURULOGGING_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) virtual void update##name();
    ZURULOGGING_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    void dummy(const char* pOperation) const;

    int m_Instance;
    orv::common::logging::Logger m_Logger;
    bool m_Registered;
};

} // namespace orv::velmora::hmi::dsi::swdllogging

#endif

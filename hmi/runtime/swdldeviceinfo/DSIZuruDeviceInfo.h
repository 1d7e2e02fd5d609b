#ifndef ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFO_H
#define ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_DSIZURUDEVICEINFO_H

#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdldeviceinfo/ZuruDeviceInfoTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

/**
 * Provider base of ZuruDeviceInfo: one operation per request and one update operation per
 * attribute (which sends the attribute's value through a listener). The base bodies only
 * log that the message is lost. Operations run on the event-dispatch thread with the
 * proxy's provider mutex held: queue the work and return.
 */
class DSIZuruDeviceInfo
{
public:
    static const int UPDATEAMOUT_NOT_AVAILABLE = 4;
    static const int DEVICESELECTION_NONE = 0;
    static const int DEVICESELECTION_ALL = 1;
    static const int DEVICESELECTION_DEFAULT = 2;

    /// Not registered: call registerAtProxy (and deregisterAtProxy in the destructor).
    explicit DSIZuruDeviceInfo(int instance);
    /// Registers at once when registerNow; the destructor then deregisters.
    DSIZuruDeviceInfo(int instance, bool registerNow);
    virtual ~DSIZuruDeviceInfo();
    DSIZuruDeviceInfo(const DSIZuruDeviceInfo&) = delete;
    DSIZuruDeviceInfo& operator=(const DSIZuruDeviceInfo&) = delete;

    void registerAtProxy();
    void deregisterAtProxy();
    int getInstanceId() const { return m_Instance; }

#define DSI_X(id, name, ...) virtual void name(DSI_SIGNATURE(__VA_ARGS__));
    ZURUDEVICEINFO_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) virtual void update##name();
    ZURUDEVICEINFO_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    void dummy(const char* pOperation) const;

    int m_Instance;
    orv::common::logging::Logger m_Logger;
    bool m_Registered;
};

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo

#endif

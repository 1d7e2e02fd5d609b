/*
 * Implements the registration and the fallback operations of a ZuruDeviceInfo provider. A provider
 * adds itself to the process-wide proxy, which then calls its virtual operations for incoming
 * requests, and it is removed again before it goes away. An operation that a derived class does
 * not override ends in dummy, which logs the loss and sends no answer.
 */
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfo.h"

#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoProxy.h"
#include "platform/common/errors/NullPointerException.h"

namespace orv::velmora::hmi::dsi::swdldeviceinfo
{

// The flag stays false even after a later registerAtProxy, so the destructor will not undo a
// registration made that way.
DSIZuruDeviceInfo::DSIZuruDeviceInfo(int instance)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruDeviceInfo"), m_Registered(false)
{
}

DSIZuruDeviceInfo::DSIZuruDeviceInfo(int instance, bool registerNow)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruDeviceInfo"), m_Registered(registerNow)
{
    // The derived part does not exist yet at this point. A request that arrives before its
    // constructor has run reaches the base bodies, because virtual calls resolve to the class
    // under construction.
    if (registerNow)
    {
        registerAtProxy();
    }
}

// Acts only for the registering constructor. A derived class that registered itself must
// deregister in its own destructor, while its overrides still exist.
DSIZuruDeviceInfo::~DSIZuruDeviceInfo()
{
    if (m_Registered)
    {
        deregisterAtProxy();
    }
}

void DSIZuruDeviceInfo::registerAtProxy()
{
    // Creates the proxy if this is the first provider to register.
    DSIZuruDeviceInfoProxy* pProxy = DSIZuruDeviceInfoProxy::getInstance();
    if (pProxy == nullptr)
    {
        throw orv::common::errors::NullPointerException("DSIZuruDeviceInfoProxy * is NULL!");
    }
    pProxy->addProvider(this);
}

void DSIZuruDeviceInfo::deregisterAtProxy()
{
    // Reads the pointer directly instead of calling getInstance, so that deregistering does not
    // create a proxy just to remove something from it. With no proxy, nothing can have been
    // registered.
    if (DSIZuruDeviceInfoProxy::instance != nullptr)
    {
        DSIZuruDeviceInfoProxy::instance.load()->removeProvider(this);
    }
}

void DSIZuruDeviceInfo::dummy(const char* pOperation) const
{
    m_Logger << 5 << "DSIZuruDeviceInfo::" << pOperation
             << ": Dummy implementation called. Construction of service-provider-object not complete, "
                "HMI-Message lost.";
}

// The bodies ignore their arguments and log only the row's name, for example "getDevices" for row
// 1001 or "updateSummaryChanged" for attribute 1.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruDeviceInfo::name(DSI_SIGNATURE(__VA_ARGS__))                                                 \
    {                                                                                                        \
        dummy(#name);                                                                                        \
    }
ZURUDEVICEINFO_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruDeviceInfo::update##name()                                                                   \
    {                                                                                                        \
        dummy("update" #name);                                                                               \
    }
ZURUDEVICEINFO_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdldeviceinfo

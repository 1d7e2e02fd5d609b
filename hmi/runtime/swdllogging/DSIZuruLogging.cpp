/*
 * Takes in ZuruLogging requests on the provider side. An object makes itself known to the proxy,
 * and the bodies expanded from the request rows catch calls that a derived class does not
 * override. Each of these bodies passes its own name to dummy, which logs that the message is
 * lost. Registration happens in the two-argument constructor or through a separate call, and
 * m_Registered records only the first case for the destructor.
 */
#include "hmi/runtime/swdllogging/DSIZuruLogging.h"

#include "hmi/runtime/swdllogging/DSIZuruLoggingProxy.h"
#include "platform/common/errors/NullPointerException.h"

namespace orv::velmora::hmi::dsi::swdllogging
{

DSIZuruLogging::DSIZuruLogging(int instance)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruLogging"), m_Registered(false)
{
}

DSIZuruLogging::DSIZuruLogging(int instance, bool registerNow)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruLogging"), m_Registered(registerNow)
{
    // Registration comes last, once m_Logger exists, because the proxy may use this object from
    // here on. Until the derived constructor starts, virtual calls land in the base bodies below,
    // which need that logger.
    if (registerNow)
    {
        registerAtProxy();
    }
}

DSIZuruLogging::~DSIZuruLogging()
{
    if (m_Registered)
    {
        deregisterAtProxy();
    }
}

void DSIZuruLogging::registerAtProxy()
{
    DSIZuruLoggingProxy* pProxy = DSIZuruLoggingProxy::getInstance();
    if (pProxy == nullptr)
    {
        throw orv::common::errors::NullPointerException("DSIZuruLoggingProxy * is NULL!");
    }
    pProxy->addProvider(this);
}

void DSIZuruLogging::deregisterAtProxy()
{
    // Reads instance directly, since getInstance would create a proxy just to remove a provider
    // from it.
    if (DSIZuruLoggingProxy::instance != nullptr)
    {
        DSIZuruLoggingProxy::instance.load()->removeProvider(this);
    }
}

void DSIZuruLogging::dummy(const char* pOperation) const
{
    m_Logger << 5 << "DSIZuruLogging::" << pOperation
             << ": Dummy implementation called. Construction of service-provider-object not complete, "
                "HMI-Message lost.";
}

#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruLogging::name(DSI_SIGNATURE(__VA_ARGS__))                                                    \
    {                                                                                                        \
        dummy(#name);                                                                                        \
    }
ZURULOGGING_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruLogging::update##name()                                                                      \
    {                                                                                                        \
        dummy("update" #name);                                                                               \
    }
ZURULOGGING_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdllogging

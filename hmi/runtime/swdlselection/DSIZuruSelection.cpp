/*
 * Lets a ZuruSelection provider join and leave its proxy, and answers for operations that have no
 * override yet. Requests and attribute updates share one fallback: the generated body hands its
 * name to dummy, which writes a log line and returns. Whoever constructs the object chooses
 * between registering at once, with removal by the destructor, and doing both by hand.
 */
#include "hmi/runtime/swdlselection/DSIZuruSelection.h"

#include "hmi/runtime/swdlselection/DSIZuruSelectionProxy.h"
#include "platform/common/errors/NullPointerException.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

DSIZuruSelection::DSIZuruSelection(int instance)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruSelection"), m_Registered(false)
{
}

DSIZuruSelection::DSIZuruSelection(int instance, bool registerNow)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruSelection"), m_Registered(registerNow)
{
    // If registration throws, the constructor fails and this class's destructor does not run, so
    // no deregistration follows.
    if (registerNow)
    {
        registerAtProxy();
    }
}

DSIZuruSelection::~DSIZuruSelection()
{
    // Only the two-argument constructor can set this flag. An object registered by hand must
    // already have left the proxy by now.
    if (m_Registered)
    {
        deregisterAtProxy();
    }
}

void DSIZuruSelection::registerAtProxy()
{
    DSIZuruSelectionProxy* pProxy = DSIZuruSelectionProxy::getInstance();
    if (pProxy == nullptr)
    {
        throw orv::common::errors::NullPointerException("DSIZuruSelectionProxy * is NULL!");
    }
    pProxy->addProvider(this);
}

void DSIZuruSelection::deregisterAtProxy()
{
    // A null instance means there is no proxy to leave, so the call does nothing.
    if (DSIZuruSelectionProxy::instance != nullptr)
    {
        DSIZuruSelectionProxy::instance.load()->removeProvider(this);
    }
}

void DSIZuruSelection::dummy(const char* pOperation) const
{
    m_Logger << 5 << "DSIZuruSelection::" << pOperation
             << ": Dummy implementation called. Construction of service-provider-object not complete, "
                "HMI-Message lost.";
}

// The # operator turns the row's name into the text that dummy logs, so the log always matches the
// method called.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruSelection::name(DSI_SIGNATURE(__VA_ARGS__))                                                  \
    {                                                                                                        \
        dummy(#name);                                                                                        \
    }
ZURUSELECTION_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruSelection::update##name()                                                                    \
    {                                                                                                        \
        dummy("update" #name);                                                                               \
    }
ZURUSELECTION_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlselection

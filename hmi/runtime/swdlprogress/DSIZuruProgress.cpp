/*
 * Connects a ZuruProgress provider to its proxy and supplies a fallback body for each request and
 * each attribute update. A derived class replaces the bodies it serves; a call to one it left
 * alone, or one arriving while only the base part exists, ends in dummy and gets no answer from
 * here.
 */
#include "hmi/runtime/swdlprogress/DSIZuruProgress.h"

#include "hmi/runtime/swdlprogress/DSIZuruProgressProxy.h"
#include "platform/common/errors/NullPointerException.h"

namespace orv::velmora::hmi::dsi::swdlprogress
{

// m_Registered stays false even if registerAtProxy is called later, so the destructor will not
// deregister. The owner has to do it, or the proxy is left with a pointer to a dead object.
DSIZuruProgress::DSIZuruProgress(int instance)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruProgress"), m_Registered(false)
{
}

DSIZuruProgress::DSIZuruProgress(int instance, bool registerNow)
    : m_Instance(instance), m_Logger("orv.velmora.hmi.dsi.cpp.DSIZuruProgress"), m_Registered(registerNow)
{
    if (registerNow)
    {
        registerAtProxy();
    }
}

DSIZuruProgress::~DSIZuruProgress()
{
    if (m_Registered)
    {
        deregisterAtProxy();
    }
}

void DSIZuruProgress::registerAtProxy()
{
    DSIZuruProgressProxy* pProxy = DSIZuruProgressProxy::getInstance();
    if (pProxy == nullptr)
    {
        throw orv::common::errors::NullPointerException("DSIZuruProgressProxy * is NULL!");
    }
    pProxy->addProvider(this);
}

void DSIZuruProgress::deregisterAtProxy()
{
    // Loading the pointer again after the test is sound because a stored proxy is never destroyed
    // or reset to null.
    if (DSIZuruProgressProxy::instance != nullptr)
    {
        DSIZuruProgressProxy::instance.load()->removeProvider(this);
    }
}

void DSIZuruProgress::dummy(const char* pOperation) const
{
    m_Logger << 5 << "DSIZuruProgress::" << pOperation
             << ": Dummy implementation called. Construction of service-provider-object not complete, "
                "HMI-Message lost.";
}

// Row 1001 becomes handleUserSelection, whose body passes that name to dummy and drops its three
// arguments. Attribute row 3 likewise becomes updateTriggerPanel.
#define DSI_X(id, name, ...)                                                                                 \
    void DSIZuruProgress::name(DSI_SIGNATURE(__VA_ARGS__))                                                   \
    {                                                                                                        \
        dummy(#name);                                                                                        \
    }
ZURUPROGRESS_REQUESTS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type)                                                                                \
    void DSIZuruProgress::update##name()                                                                     \
    {                                                                                                        \
        dummy("update" #name);                                                                               \
    }
ZURUPROGRESS_ATTRIBUTES(DSI_X)
#undef DSI_X

} // namespace orv::velmora::hmi::dsi::swdlprogress

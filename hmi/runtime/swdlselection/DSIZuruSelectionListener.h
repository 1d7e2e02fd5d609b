/*
 * Declares a sender whose methods come from the same table rows that its source file expands into
 * bodies, so a new row yields both.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTIONLISTENER_H
#define ORV_VELMORA_HMI_DSI_SWDLSELECTION_DSIZURUSELECTIONLISTENER_H

#include "hmi/runtime/base/DSIListener.h"
#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdlselection/LameClient.h"
#include "hmi/runtime/swdlselection/ZuruSelectionTable.h"
#include "platform/common/logging/Logger.h"

namespace orv::velmora::hmi::dsi::swdlselection
{

/// Sends responses, informations and attribute updates of ZuruSelection to one HMI instance; callable
/// from any thread.
class DSIZuruSelectionListener : public base::DSIListener
{
public:
    explicit DSIZuruSelectionListener(int instance);

// The id goes unused here; only name and payload types shape the declaration, and they must match
// the definition's expansion.
#define DSI_X(id, name, ...) void name(DSI_SIGNATURE(__VA_ARGS__)) const;
    ZURUSELECTION_RESPONSES(DSI_X)
    ZURUSELECTION_INFORMATIONS(DSI_X)
#undef DSI_X
#define DSI_X(id, name, type) void update##name(DSI_SIGNATURE(type, int)) const;
    ZURUSELECTION_ATTRIBUTES(DSI_X)
#undef DSI_X

private:
    // Passed to sendEvent by every generated method.
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::velmora::hmi::dsi::swdlselection

#endif

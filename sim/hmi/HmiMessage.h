#ifndef KARVEX_SIM_HMI_HMIMESSAGE_H
#define KARVEX_SIM_HMI_HMIMESSAGE_H

#include <string>
#include <vector>

namespace orv::sim::hmi
{

/// One message the service sent to the HMI, its fields rendered as value texts.
struct HmiMessage
{
    std::string interfaceName; // "ZuruProgress"
    std::string kind;          // "response", "information", "attribute", "exception" or "unknown"
    int id = 0;                // method or attribute id
    std::string name;          // "indicatePopUp", "TriggerPanel"; "exception" for an exception response
    int instance = 0;
    std::vector<std::string> fields; // in wire order; an attribute's are its value and its state

    /// "information ZuruProgress.indicatePopUp(3000): 1, \"dev:mod\", 0, 5, 0, \"text\""
    std::string line() const;
};

} // namespace orv::sim::hmi

#endif

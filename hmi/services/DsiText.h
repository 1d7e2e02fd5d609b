#ifndef KARVEX_HMI_SERVICES_DSITEXT_H
#define KARVEX_HMI_SERVICES_DSITEXT_H

#include "hmi/runtime/base/DsiTypes.h"

#include <string>

namespace orv::velmora::system::swdownload::dsi
{

/// A text as the HMI interfaces take it.
inline orv::velmora::hmi::dsi::SharedString shared(const std::string& text)
{
    return orv::velmora::hmi::dsi::SharedString(new std::string(text));
}

/// A text the HMI sent, for the log: quoted, "null" when it sent none.
inline std::string quoted(const orv::velmora::hmi::dsi::SharedString& text)
{
    return text ? "\"" + *text + "\"" : std::string("null");
}

} // namespace orv::velmora::system::swdownload::dsi

#endif

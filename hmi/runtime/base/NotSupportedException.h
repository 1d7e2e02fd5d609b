#ifndef ORV_VELMORA_HMI_DSI_BASE_NOTSUPPORTEDEXCEPTION_H
#define ORV_VELMORA_HMI_DSI_BASE_NOTSUPPORTEDEXCEPTION_H

#include "hmi/runtime/base/AsyncException.h"

namespace orv::velmora::hmi::dsi::base
{

/// The refusal of a request the provider does not serve.
class NotSupportedException : public AsyncException
{
public:
    static constexpr int CODE = 8305;

    NotSupportedException();
};

} // namespace orv::velmora::hmi::dsi::base

#endif

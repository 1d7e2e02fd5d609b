#ifndef KARVEX_DEVICES_MOST_IEVENTWRAPPER_H
#define KARVEX_DEVICES_MOST_IEVENTWRAPPER_H

#include "platform/common/props/Uncopyable.h"

#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// Something queued on the MOST event pusher: processed once on its thread, then deleted.
class IEventWrapper : private orv::common::props::Uncopyable
{
public:
    virtual ~IEventWrapper() = default;
    virtual void process() = 0;
    virtual std::string getEventName() const = 0;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

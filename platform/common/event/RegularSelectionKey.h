#ifndef ORV_COMMON_EVENT_REGULARSELECTIONKEY_H
#define ORV_COMMON_EVENT_REGULARSELECTIONKEY_H

#include "platform/common/event/SelectionKeyImpl.h"

namespace orv::common::event
{

/// The selection key that message queues and tasks are built on.
class RegularSelectionKey : public SelectionKeyImpl
{
public:
    /// Operation bit meaning "something can be read".
    static constexpr uint32_t OP_READ = 1;

    RegularSelectionKey() = default;
};

} // namespace orv::common::event

#endif

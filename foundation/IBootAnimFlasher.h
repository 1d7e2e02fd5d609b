#ifndef KARVEX_FOUNDATION_IBOOTANIMFLASHER_H
#define KARVEX_FOUNDATION_IBOOTANIMFLASHER_H

#include <cstdint>

namespace orv::velmora::system::swdownload::anim
{

/// What the thread control needs of the boot-animation flasher: its loop on worker 5 is
/// woken to look at the wanted animation, or at the stop flag at shut-down.
class IBootAnimFlasher
{
public:
    virtual ~IBootAnimFlasher() = default;
    /// Lets the flasher's loop run once more.
    virtual void wakeup() = 0;
    /// Stores the wanted animation number and wakes the loop.
    virtual void setWantedAnim(uint8_t number) = 0;
};

} // namespace orv::velmora::system::swdownload::anim

#endif

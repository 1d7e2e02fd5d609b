/*
 * Both hooks ask the holder for its flasher anew at each call and keep no pointer, and they hand
 * the call on in the caller's own thread.
 */
#include "foundation/BootAnimHooks.h"

#include "foundation/IBootAnimFlasher.h"
#include "foundation/ThreadControl.h"

namespace orv::velmora::system::swdownload::anim
{

void wakeupBootAnimFlasher(utils::ThreadControl& holder)
{
    if (IBootAnimFlasher* pFlasher = holder.getBootAnimFlasher())
    {
        pFlasher->wakeup();
    }
}

void setWantedBootAnim(utils::ThreadControl& holder, uint8_t number)
{
    if (IBootAnimFlasher* pFlasher = holder.getBootAnimFlasher())
    {
        pFlasher->setWantedAnim(number);
    }
}

} // namespace orv::velmora::system::swdownload::anim

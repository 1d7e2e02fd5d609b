#ifndef KARVEX_FOUNDATION_BOOTANIMHOOKS_H
#define KARVEX_FOUNDATION_BOOTANIMHOOKS_H

#include <cstdint>

namespace orv::velmora::system::swdownload::utils
{
class ThreadControl;
}

// How the thread control reaches the flasher registered with it; without one they do nothing.
namespace orv::velmora::system::swdownload::anim
{

void wakeupBootAnimFlasher(utils::ThreadControl& holder);
void setWantedBootAnim(utils::ThreadControl& holder, uint8_t number);

} // namespace orv::velmora::system::swdownload::anim

#endif

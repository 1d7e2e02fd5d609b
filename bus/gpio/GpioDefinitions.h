#ifndef ORV_VELMORA_DEFINITIONS_J5_GPIODEFINITIONS_H
#define ORV_VELMORA_DEFINITIONS_J5_GPIODEFINITIONS_H

namespace orv::velmora::definitions::j5
{

/// The named IPC object of the unit's GPIO server.
constexpr const char* GPIO_SERVER = "orv.velmora.main.gpio";

} // namespace orv::velmora::definitions::j5

#endif

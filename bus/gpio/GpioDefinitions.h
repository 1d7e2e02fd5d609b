#ifndef ORV_VELMORA_DEFINITIONS_J5_GPIODEFINITIONS_H
#define ORV_VELMORA_DEFINITIONS_J5_GPIODEFINITIONS_H

#include <cstdint>

namespace orv::velmora::definitions::j5
{

/// The named IPC object of the unit's GPIO server.
constexpr const char* GPIO_SERVER = "orv.velmora.main.gpio";

} // namespace orv::velmora::definitions::j5

namespace orv::velmora::definitions::freescale
{

/// The named IPC object of the GPIO server of the i.MX6 side.
constexpr const char* GPIO_SERVER = "orv.velmora.cpu.gpio";

} // namespace orv::velmora::definitions::freescale

namespace orv::velmora::definitions::gpio
{

/// Requests of a GPIO server, each a list of ints led by the command.
/// Read: {READ, pin}, answered with one int, the level.
constexpr int32_t READ = 0;
/// Set: {SET, pin, level}, one-way (no answer).
constexpr int32_t SET = 1;

} // namespace orv::velmora::definitions::gpio

#endif

#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_ARQTNAMES_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_ARQTNAMES_H

#include <cstdint>

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

/// The name of a wireless-adapter request or response id for log lines, "UNKNOWN" for an
/// id without one.
const char* arqtName(uint32_t id);

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif

#ifndef KARVEX_STATE_IGPIOPINS_H
#define KARVEX_STATE_IGPIOPINS_H

#include <cstdint>

namespace orv::velmora::common
{

/// The board pins of the GPIO server, as the hardware facts read them.
class IGpioPins
{
public:
    virtual ~IGpioPins() = default;

    /// Looks the GPIO server up; false when it is not there. After true, disconnect follows.
    virtual bool connect() = 0;
    /// One read of a pin on the server found by connect.
    virtual int32_t read(uint32_t pin) = 0;
    /// Lets go of the server found by connect.
    virtual void disconnect() {}
};

} // namespace orv::velmora::common

#endif

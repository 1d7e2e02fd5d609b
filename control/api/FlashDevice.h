#ifndef KARVEX_CONTROL_API_FLASHDEVICE_H
#define KARVEX_CONTROL_API_FLASHDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::device
{

/**
 * A download target with a flash of its own (the unit itself, the devices of the other
 * processor): its images can be placed in the flash's areas, and the flash can be
 * write-protected. The consistency check compares a module's image with the area it goes to.
 */
class FlashDevice : public IDefaultDownloadDevice
{
public:
    explicit FlashDevice(const std::string& name);
    ~FlashDevice() override;

    /**
     * The flash area that holds the image of that name, with the area's byte offset and
     * length in the flash. False, with the out-arguments untouched, when the name is no image
     * of the device or its flash cannot be read.
     */
    virtual bool getImageArea(const std::string& imageName, uint32_t& area, uint32_t& start,
                              uint32_t& size) = 0;
    /// Switches the flash's write protection on; true when it is on afterwards.
    virtual bool enableWriteProtect() = 0;

    /**
     * True for a non-empty text of decimal digits only: a flash task with such a destination
     * writes into the unit's NOR flash at that byte offset; any other destination is a file
     * path. The unit itself, the schedulers and the consistency check all decide by it.
     */
    static bool isFlashDestination(const std::string& destination);
};

} // namespace orv::velmora::system::swdownload::device

#endif

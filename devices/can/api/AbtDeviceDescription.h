#ifndef KARVEX_DEVICES_CAN_API_ABTDEVICEDESCRIPTION_H
#define KARVEX_DEVICES_CAN_API_ABTDEVICEDESCRIPTION_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::abt
{

/// One module of the display as its description names it; a version 0 means "not there" (or,
/// announced to the display, "not to be fetched").
struct AbtSwInfo
{
    std::string name; ///< up to 4 characters
    uint8_t hwIndex = 0;
    uint32_t blVersion = 0;
    uint32_t appVersion = 0;
};

/// The display's description of itself, and the one the service announces for an update.
struct AbtDeviceDescription
{
    std::string name;
    uint8_t language = 0;
    uint16_t maxBlockSize = 0;
    uint8_t moduleCount = 0;
    std::vector<AbtSwInfo> modules;

    /// "(name,lang=L,blSize=B,modCnt=N,swInfos=[(mod,hw=H,app=A,bl=V),...])", numbers decimal.
    std::string toString() const;
};

/// The display's request to open the file of one module.
struct SOpenSysFileStart
{
    std::string text;
    std::string moduleName;
    uint8_t hwIndex = 0;
    /// AbtExtCanFrames::MODULE_KIND_APPLICATION or MODULE_KIND_BOOTLOADER.
    uint8_t moduleKind = 0;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif

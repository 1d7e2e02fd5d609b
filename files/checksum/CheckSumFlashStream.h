#ifndef KARVEX_FILES_CHECKSUM_CHECKSUMFLASHSTREAM_H
#define KARVEX_FILES_CHECKSUM_CHECKSUMFLASHSTREAM_H

#include "files/checksum/CheckSumStream.h"

#include <memory>

namespace orv::velmora::system::swdownload::device
{
class IFlashDriver;
}

namespace orv::velmora::system::swdownload::checksum
{

/// A checksum stream over an image written into the unit's flash at a base address.
class CheckSumFlashStream : public CheckSumStream
{
public:
    /// The stream owns flash from now on; std::runtime_error without one (the caller's flash
    /// handle could not be created).
    CheckSumFlashStream(uint32_t baseAddress, std::unique_ptr<device::IFlashDriver> flash);
    ~CheckSumFlashStream() override;

    uint64_t read(uint64_t offset, uint8_t* buffer, uint64_t size, const CheckSumData& record) override;
    uint64_t readAndCheck(uint64_t offset, uint8_t* buffer, uint64_t size,
                          const CheckSumData& record) override;

private:
    uint32_t m_BaseAddress;
    std::unique_ptr<device::IFlashDriver> m_pFlash;
};

} // namespace orv::velmora::system::swdownload::checksum

#endif

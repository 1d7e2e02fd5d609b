#ifndef KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEFLASHDRIVER_H
#define KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEFLASHDRIVER_H

#include "devices/local/api/IFlashDriver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/**
 * A NOR flash in memory, erased (all 0xFF) at the start. Like the chip it only clears bits
 * when programming: a program that would set a cleared bit fails, writes nothing and is
 * counted, so a test sees a write over unerased data. Like the chip's 16-bit bus it refuses
 * an odd offset and data at an odd memory address.
 */
class FakeFlashDriver : public IFlashDriver
{
public:
    explicit FakeFlashDriver(uint32_t size);

    uint32_t getSize() const override;
    bool isInRange(uint32_t offset, uint32_t length) const override;
    bool read(uint32_t offset, void* buffer, uint32_t length) const override;
    bool program(uint32_t offset, const void* data, uint32_t length) override;
    bool erase(uint32_t offset, uint32_t length) override;

    /// The flash content as bytes; tests may place an image directly.
    std::string contents(uint32_t offset, uint32_t length) const;
    void place(uint32_t offset, const std::string& bytes);

    /// Programs refused because they would have set a cleared bit.
    unsigned getUnerasedPrograms() const { return m_UnerasedPrograms; }
    /// Programs refused for an odd offset or data address, or a range outside the flash.
    unsigned getRefusedPrograms() const { return m_RefusedPrograms; }

private:
    std::vector<uint8_t> m_Bytes;
    unsigned m_UnerasedPrograms = 0;
    unsigned m_RefusedPrograms = 0;
};

} // namespace orv::velmora::system::swdownload::device

#endif

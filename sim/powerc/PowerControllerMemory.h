#ifndef KARVEX_SIM_POWERC_POWERCONTROLLERMEMORY_H
#define KARVEX_SIM_POWERC_POWERCONTROLLERMEMORY_H

#include "platform/common/os/FileDescriptor.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim::powerc
{

/**
 * The controller's 64 KiB memory, kept in a file that every change is written through to, so
 * that it survives the stand-in and tests can read it. Flash rules: programming only clears
 * bits; only an erase sets them again. A missing file starts erased (all 0xFF).
 */
class PowerControllerMemory
{
public:
    /// Throws std::runtime_error when the file cannot be made or is not 64 KiB.
    explicit PowerControllerMemory(const std::string& path);

    /// Every access must lie inside the memory (std::out_of_range otherwise).
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
    void erase(uint32_t address, uint32_t length);
    void program(uint32_t address, const std::vector<uint8_t>& bytes);

private:
    void check(uint32_t address, uint64_t length) const;
    void store(uint32_t address, uint32_t length);

    mutable std::mutex m_Mutex; // guards m_Bytes and the file's content
    std::vector<uint8_t> m_Bytes;
    orv::common::os::FileDescriptor m_File;
};

} // namespace orv::sim::powerc

#endif

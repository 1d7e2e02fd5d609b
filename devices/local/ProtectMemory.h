#ifndef KARVEX_DEVICES_LOCAL_PROTECTMEMORY_H
#define KARVEX_DEVICES_LOCAL_PROTECTMEMORY_H

#include <cstdint>

namespace orv::drivers::interfaces
{

struct ProtectMemory;

/// The memory operations of a driver, called through its table so that any memory driver
/// is driven the same way.
struct MemoryOperations
{
    uint32_t (*reserved)(ProtectMemory* self);
    /// 0 total size in bytes, 1 erase unit in bytes, 2 whether an erase must precede a program.
    uint32_t (*getInfo)(ProtectMemory* self, uint32_t kind);
    /// length when every erase succeeded, else 0.
    uint32_t (*erase)(ProtectMemory* self, uint32_t offset, uint32_t length);
    bool (*read)(ProtectMemory* self, uint32_t offset, void* buffer, uint32_t length);
    bool (*program)(ProtectMemory* self, uint32_t offset, const void* data, uint32_t length);
};

/// A memory with write protection: its operations table and its two protection operations.
struct ProtectMemory
{
    /// Defaults that answer 0 to everything, except erase, which answers its length.
    ProtectMemory();

    const MemoryOperations* vtbl;
    bool (*protectAll)(ProtectMemory* self);
    bool (*unprotectAll)(ProtectMemory* self, uint32_t offset, bool protectedNow);
};

} // namespace orv::drivers::interfaces

#endif

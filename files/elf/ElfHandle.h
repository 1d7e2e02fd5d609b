#ifndef KARVEX_FILES_ELF_ELFHANDLE_H
#define KARVEX_FILES_ELF_ELFHANDLE_H

#include <libelf.h>

namespace orv::velmora::system::swdownload::utils
{

/// Owns a libelf handle (or nullptr) and releases it on every way out of a scope.
class ElfHandle
{
public:
    explicit ElfHandle(Elf* pElf) : m_pElf(pElf) {}
    ~ElfHandle() { elf_end(m_pElf); }
    ElfHandle(const ElfHandle&) = delete;
    ElfHandle& operator=(const ElfHandle&) = delete;

    Elf* get() const { return m_pElf; }

private:
    Elf* m_pElf;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

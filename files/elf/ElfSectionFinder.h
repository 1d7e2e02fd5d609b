#ifndef KARVEX_FILES_ELF_ELFSECTIONFINDER_H
#define KARVEX_FILES_ELF_ELFSECTIONFINDER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct Elf;

namespace orv::velmora::system::swdownload::utils
{

/// Where a section lies in its file.
struct ElfSection
{
    std::size_t m_Index;
    std::uint32_t m_Type;
    std::uint64_t m_Offset;
    std::uint64_t m_Size;
};

/// Looks sections up by name in an ELF handle opened by the caller (32- or 64-bit).
/// Stateless; header fields come from the file and are not trusted beyond libelf's checks.
class ElfSectionFinder
{
public:
    ElfSectionFinder() = delete;

    /// Index of the section-name table: the first string table whose own name, looked up in
    /// itself, is ".shstrtab". The header's index field is not used. 0 when there is none.
    static std::size_t findNameTable(Elf* pElf);

    /// The first section whose name equals name exactly. A section whose name cannot be
    /// looked up never matches.
    static std::optional<ElfSection> find(Elf* pElf, const std::string& name);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

/*
 * Finds a section by name in two walks over the section headers: one locates the table holding the
 * section names, the other resolves each name through it and compares. Headers that libelf cannot
 * read are passed over, not treated as errors.
 */
#include "files/elf/ElfSectionFinder.h"

#include <cstring>
#include <gelf.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const NAME_TABLE = ".shstrtab";
}

std::size_t ElfSectionFinder::findNameTable(Elf* pElf)
{
    Elf_Scn* pSection = nullptr;
    while ((pSection = elf_nextscn(pElf, pSection)) != nullptr)
    {
        GElf_Shdr header;
        if (gelf_getshdr(pSection, &header) == nullptr || header.sh_type != SHT_STRTAB)
        {
            continue;
        }
        const std::size_t index = elf_ndxscn(pSection);
        const char* pName = elf_strptr(pElf, index, header.sh_name);
        if (pName != nullptr && std::strcmp(pName, NAME_TABLE) == 0)
        {
            return index;
        }
    }
    // Index 0 is the reserved null section in ELF, which elf_nextscn skips, so it cannot clash
    // with a real table.
    return 0;
}

std::optional<ElfSection> ElfSectionFinder::find(Elf* pElf, const std::string& name)
{
    const std::size_t nameTable = findNameTable(pElf);
    if (nameTable == 0)
    {
        return std::nullopt;
    }
    Elf_Scn* pSection = nullptr;
    while ((pSection = elf_nextscn(pElf, pSection)) != nullptr)
    {
        GElf_Shdr header;
        if (gelf_getshdr(pSection, &header) == nullptr)
        {
            continue;
        }
        const char* pName = elf_strptr(pElf, nameTable, header.sh_name);
        // The null test must come first, as comparing a std::string with a null pointer is
        // undefined.
        if (pName != nullptr && name == pName)
        {
            return ElfSection{elf_ndxscn(pSection), header.sh_type, header.sh_offset, header.sh_size};
        }
    }
    return std::nullopt;
}

} // namespace orv::velmora::system::swdownload::utils

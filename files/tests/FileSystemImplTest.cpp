/*
 * Checks that version strings are read out of ELF sections and that paths are mapped to their
 * staging places. buildElf assembles a small ELF image in memory from an ElfLayout, whose deltas
 * make a section header disagree with the file. The images are written to a temporary directory
 * and read back, and the log is compared along with the result, since different failures return
 * the same empty string. The mapping test works on strings alone, which mapPath rewrites in place.
 */
#include "files/FileSystemImpl.h"

#include "files/FileSystem.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstring>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdexcept>

using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::utils::FileSystemImpl;
namespace utils = orv::velmora::system::swdownload::utils;

namespace
{

// A small ELF file: header, one data section, the name table and the section headers.
struct ElfLayout
{
    bool is64 = false;
    std::string sectionName = ".orvversion";
    std::string content = "1.02.0003.004";
    // Added to what the section header says about the data section.
    uint64_t offsetDelta = 0;
    uint64_t sizeDelta = 0;
};

// Lays out the ELF header, the content, the name table, padding and three section headers. In the
// default 32-bit image the content starts at 52, the names at 65 and the section headers at 88.
template <class Ehdr, class Shdr> std::string buildElf(const ElfLayout& fields, unsigned char elfClass)
{
    std::string file(sizeof(Ehdr), '\0');
    const uint64_t dataOffset = file.size();
    file += fields.content;
    const std::string names = std::string(1, '\0') + fields.sectionName + '\0' + ".shstrtab" + '\0';
    const uint64_t namesOffset = file.size();
    file += names;
    // Aligns the section headers to 8 bytes; the outer remainder adds nothing to an aligned file.
    // The default 64-bit image is 100 bytes long here and gets 4.
    file.append((8 - file.size() % 8) % 8, '\0');
    const uint64_t headersOffset = file.size();
    // Entry 0 stays all zero, because ELF reserves the first section header as the null section.
    Shdr sections[3] = {};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_PROGBITS;
    sections[1].sh_offset = static_cast<decltype(sections[1].sh_offset)>(dataOffset + fields.offsetDelta);
    sections[1].sh_size =
        static_cast<decltype(sections[1].sh_size)>(fields.content.size() + fields.sizeDelta);
    // Skips the leading null byte, the first name and its terminator: 2 + 11 = 13 for .orvversion.
    sections[2].sh_name = static_cast<uint32_t>(2 + fields.sectionName.size());
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = static_cast<decltype(sections[2].sh_offset)>(namesOffset);
    sections[2].sh_size = static_cast<decltype(sections[2].sh_size)>(names.size());
    file.append(reinterpret_cast<const char*>(sections), sizeof(sections));
    Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = elfClass;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = elfClass == ELFCLASS64 ? EM_X86_64 : EM_ARM;
    header.e_version = EV_CURRENT;
    header.e_shoff = static_cast<decltype(header.e_shoff)>(headersOffset);
    header.e_ehsize = sizeof(Ehdr);
    header.e_shentsize = sizeof(Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 2;
    // Fills the bytes reserved at the start; this comes last because e_shoff depends on the layout
    // of the rest.
    std::memcpy(&file[0], &header, sizeof(header));
    return file;
}

std::string buildElf(const ElfLayout& fields)
{
    return fields.is64 ? buildElf<Elf64_Ehdr, Elf64_Shdr>(fields, ELFCLASS64)
                       : buildElf<Elf32_Ehdr, Elf32_Shdr>(fields, ELFCLASS32);
}

} // namespace

TEST(FileSystemImplTest, ReadSectionFromElfFiles)
{
    ElfLayout bits32;
    ElfLayout bits64;
    bits64.is64 = true;
    ElfLayout other;
    other.sectionName = ".orvjversion";
    other.content = "0001234";
    ElfLayout beyondEnd;
    // The section header then claims 13 + 1000 = 1013 bytes at offset 52, the numbers expected in
    // the log.
    beyondEnd.sizeDelta = 1000;
    ElfLayout hugeSize;
    // Needs the 64-bit layout: a 32-bit sh_size would drop the high bits and leave the true size,
    // 13.
    hugeSize.is64 = true;
    hugeSize.sizeDelta = uint64_t(1) << 62;
    ElfLayout offsetBeyond;
    offsetBeyond.offsetDelta = 1 << 20;
    struct Case
    {
        const char* what;
        std::string file;
        std::string version;
        const char* logged;
    } const cases[] = {
        {"32-bit", buildElf(bits32), "1.02.0003.004", "found .orvversion in "},
        {"64-bit", buildElf(bits64), "1.02.0003.004", "found .orvversion in "},
        {"no such section", buildElf(other), "", "Could not find .orvversion in "},
        {"size beyond the file", buildElf(beyondEnd), "", "but can't read 1013 bytes at 52!"},
        {"huge size", buildElf(hugeSize), "", "but can't read "},
        {"offset beyond the file", buildElf(offsetBeyond), "", "but can't seek to "},
        {"not ELF", "just some text, long enough to look like a header of something else entirely", "",
         "Could not find .orvversion in "},
        {"empty", "", "", "Could not find .orvversion in "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string path = tmp.write("program", c.file);
        // Lives for one case, so a message logged by an earlier case can't satisfy the check.
        orv::common::logging::LogCapture capture;
        EXPECT_EQ(c.version, utils::readVersionSection(path));
        EXPECT_TRUE(capture->contains(c.logged));
    }
    TemporaryDirectory tmp;
    EXPECT_EQ("0001234", utils::readJVersionSection(tmp.write("j", buildElf(other))));
    // A readable file without the requested section gives an empty string, while the missing file
    // below throws.
    EXPECT_EQ("", FileSystemImpl::readSectionFromELFFile(tmp.write("v", buildElf(bits64)), ".orvjversion"));
    try
    {
        utils::readVersionSection(tmp.file("missing"));
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("file couldn't be opened", error.what());
    }
}

TEST(FileSystemImplTest, StagingMap)
{
    // Files under /j9 and /orv/hmi move below /orv/tmp, while those in fenu_keys go to a tmp
    // folder inside it. A folder's bare name stays unchanged, and so does a path that lacks the
    // given prefix.
    struct Case
    {
        const char* prefix;
        const char* path;
        const char* mapped;
    } const cases[] = {
        {"", "/j9/lib/a.jar", "/orv/tmp/j9/lib/a.jar"},
        {"", "/orv/hmi/skin/x.png", "/orv/tmp/hmi/skin/x.png"},
        {"", "/orv/etc/fenu_keys/key.bin", "/orv/etc/fenu_keys/tmp/key.bin"},
        {"", "/orv/etc/fenu_keys", "/orv/etc/fenu_keys"},
        {"", "/orv/bin/j9/x", "/orv/bin/j9/x"},
        {"", "/j9", "/j9"},
        {"/unit", "/unit/j9/a", "/unit/orv/tmp/j9/a"},
        {"/unit", "/unit/orv/etc/fenu_keys/k", "/unit/orv/etc/fenu_keys/tmp/k"},
        {"/unit", "/j9/a", "/j9/a"},
    };
    for (const Case& c : cases)
    {
        std::string path = c.path;
        FileSystemImpl::mapPath(path, c.prefix);
        EXPECT_EQ(c.mapped, path) << c.prefix << c.path;
    }
    std::string path = "/orv/hmi/a";
    FileSystemImpl::mapPath(path);
    EXPECT_EQ("/orv/tmp/hmi/a", path);
}

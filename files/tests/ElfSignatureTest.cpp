/*
 * Builds small ELF files in memory, has OpenSSL sign them and compares what checkElfSignature
 * returns, or the error it raises, with the expected result. A test describes a file in an
 * ElfLayout, ElfBuilder turns that into bytes, and the fixture writes them to a temporary
 * directory, because the function under test takes a path. Signing needs a fixed order: the
 * section is first filled with the fill byte, the whole file is digested and signed, and the
 * signature then replaces the fill. The tests that use the fixture share one RSA key, so a
 * signature made in one step can be checked in another without a new key.
 */
#include "files/crypto/ElfSignature.h"

#include "files/crypto/CryptoLib.h"
#include "files/tests/CryptoTestSupport.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstring>
#include <elf.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>

using namespace orv::velmora::cryptolib;
using namespace orv::velmora::cryptolib::testing;
using orv::test::errorOf;

namespace
{

const std::string SIGNATURE_SECTION = ".orvsignature";
// Stands in the section while the file is digested, since a signature cannot cover its own bytes.
// Signer and checker must agree on it.
constexpr std::uint8_t FILL = 0xFF;

// A small relocatable ELF file written byte by byte: a header, a ".text" section of
// pseudo-random bytes up to the signature section, the signature section, a tail, the name
// table and the section header table. Offsets and sizes are chosen by the test.
struct ElfLayout
{
    bool m_Is64 = false;
    // Must not be smaller than the ELF header, 52 bytes for 32-bit and 64 for 64-bit, because
    // build() subtracts the header size from it without a sign.
    std::size_t m_SignatureOffset = 100;
    // An RSA-1024 signature has 128 bytes. Layouts with another size go through build() alone, as
    // buildSigned() copies the full signature whatever the section size is.
    std::size_t m_SignatureSize = 128;
    std::string m_SignatureName = SIGNATURE_SECTION;
    // Gives the file signed bytes behind the section, so that a change there can be tested too.
    std::size_t m_TailSize = 77;
    // Overrides what the header says about the signature section.
    std::uint64_t m_HeaderOffsetDelta = 0;
    // When false, e_shstrndx is 0 and the header no longer says which section is the name table.
    bool m_NameTableIndexInHeader = true;
};

// Turns one layout into file bytes and keeps no state besides the layout. Two calls of build()
// with different fill bytes give files that differ in the signature section alone, because the
// random content depends on the layout and not on the fill.
class ElfBuilder
{
public:
    explicit ElfBuilder(const ElfLayout& layout) : m_Layout(layout) {}

    // The file with the signature section filled with fill.
    Bytes build(std::uint8_t fill) const
    {
        const bool is64 = m_Layout.m_Is64;
        const std::size_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
        const std::size_t sectionHeaderSize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // Seeded from the layout, so a failing file can be built again; the default layout gives
        // 100 * 31 + 128 = 3228.
        TestRandom random(
            static_cast<std::uint32_t>(m_Layout.m_SignatureOffset * 31 + m_Layout.m_SignatureSize));

        // Zeros hold the place of the ELF header, which is written last because it needs the
        // offset of the section header table.
        Bytes file(headerSize, 0);
        // For the default 32-bit layout this is 100 - 52 = 48 bytes; a 64-bit file with the
        // section at 64 has an empty ".text".
        const Bytes text = random.bytes(m_Layout.m_SignatureOffset - headerSize);
        file.insert(file.end(), text.begin(), text.end());
        file.insert(file.end(), m_Layout.m_SignatureSize, fill);
        const Bytes tail = random.bytes(m_Layout.m_TailSize);
        file.insert(file.end(), tail.begin(), tail.end());

        // The terminators are added as single characters, because a '\0' inside a literal would
        // end the text there. The table starts with an empty name, which the null section uses.
        const std::string names =
            std::string(1, '\0') + ".text" + '\0' + m_Layout.m_SignatureName + '\0' + ".shstrtab" + '\0';
        const std::uint32_t textName = 1;
        const std::uint32_t signatureName = 7;
        // Offset 0 holds the empty name, ".text" takes 1 to 5 and its terminator 6, so the
        // signature name starts at 7. With its 13 characters and a terminator, ".shstrtab" starts
        // at 8 + 13 = 21. A change to the names above must be carried into these three offsets.
        const std::uint32_t tableName = static_cast<std::uint32_t>(8 + m_Layout.m_SignatureName.size());
        const std::size_t namesOffset = file.size();
        file.insert(file.end(), names.begin(), names.end());
        // Aligns the section header table to 8 bytes. With the section at 127 the names end at 127
        // + 128 + 77 + 31 = 363, and five zeros bring the table to 368.
        while (file.size() % 8 != 0)
        {
            file.push_back(0);
        }
        const std::size_t sectionHeaders = file.size();

        // Holds the values in the wider 64-bit form, so one table serves both classes; the 32-bit
        // branch below narrows them.
        struct Section
        {
            std::uint32_t m_Name, m_Type;
            std::uint64_t m_Offset, m_Size;
        };
        // The order fixes the section indexes: the null section must be 0, and the name table is
        // 3, which nameTableIndex relies on. The header delta changes just the recorded offset,
        // while the section's bytes stay at m_SignatureOffset.
        const Section sections[] = {
            {0, SHT_NULL, 0, 0},
            {textName, SHT_PROGBITS, headerSize, text.size()},
            {signatureName, SHT_PROGBITS, m_Layout.m_SignatureOffset + m_Layout.m_HeaderOffsetDelta,
             m_Layout.m_SignatureSize},
            {tableName, SHT_STRTAB, namesOffset, names.size()},
        };
        for (const Section& s : sections)
        {
            if (is64)
            {
                Elf64_Shdr h{};
                h.sh_name = s.m_Name;
                h.sh_type = s.m_Type;
                h.sh_offset = s.m_Offset;
                h.sh_size = s.m_Size;
                h.sh_addralign = 1;
                append(file, &h, sizeof(h));
            }
            else
            {
                Elf32_Shdr h{};
                h.sh_name = s.m_Name;
                h.sh_type = s.m_Type;
                h.sh_offset = static_cast<Elf32_Off>(s.m_Offset);
                h.sh_size = static_cast<Elf32_Word>(s.m_Size);
                h.sh_addralign = 1;
                append(file, &h, sizeof(h));
            }
        }

        // Index 0 is the null section, which in ELF means that no name table is given.
        const std::uint16_t nameTableIndex = m_Layout.m_NameTableIndexInHeader ? 3 : 0;
        if (is64)
        {
            Elf64_Ehdr h{};
            fillIdent(h.e_ident, ELFCLASS64);
            h.e_type = ET_REL;
            h.e_machine = EM_X86_64;
            h.e_version = EV_CURRENT;
            h.e_shoff = sectionHeaders;
            h.e_ehsize = static_cast<std::uint16_t>(headerSize);
            h.e_shentsize = static_cast<std::uint16_t>(sectionHeaderSize);
            h.e_shnum = 4;
            h.e_shstrndx = nameTableIndex;
            // Overwrites the zeros reserved at the start, so the offsets computed so far stay
            // right.
            std::memcpy(file.data(), &h, sizeof(h));
        }
        else
        {
            Elf32_Ehdr h{};
            fillIdent(h.e_ident, ELFCLASS32);
            h.e_type = ET_REL;
            h.e_machine = EM_ARM;
            h.e_version = EV_CURRENT;
            h.e_shoff = static_cast<Elf32_Off>(sectionHeaders);
            h.e_ehsize = static_cast<std::uint16_t>(headerSize);
            h.e_shentsize = static_cast<std::uint16_t>(sectionHeaderSize);
            h.e_shnum = 4;
            h.e_shstrndx = nameTableIndex;
            std::memcpy(file.data(), &h, sizeof(h));
        }
        return file;
    }

    // Filled with the fill byte, digested whole and signed by OpenSSL; the signature is then
    // written into the section.
    Bytes buildSigned(const TestRsaKey& key, std::uint8_t fill = FILL) const
    {
        // The digest covers the headers, names and padding as well as the contents, with the
        // section still holding the fill.
        Bytes file = build(fill);
        const Bytes signature = key.sign(EVP_ripemd160(), file);
        // Copies without looking at m_SignatureSize, so the section must have room for all 128
        // bytes or the data behind it is overwritten.
        std::copy(signature.begin(), signature.end(),
                  file.begin() + static_cast<std::ptrdiff_t>(m_Layout.m_SignatureOffset));
        return file;
    }

private:
    static void append(Bytes& file, const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        file.insert(file.end(), bytes, bytes + size);
    }

    // Sets the bytes that identify a little-endian file of the given class; the rest of e_ident
    // stays zero from the caller's initialisation.
    static void fillIdent(unsigned char* ident, unsigned char elfClass)
    {
        std::memcpy(ident, ELFMAG, SELFMAG);
        ident[EI_CLASS] = elfClass;
        ident[EI_DATA] = ELFDATA2LSB;
        ident[EI_VERSION] = EV_CURRENT;
    }

    ElfLayout m_Layout;
};

// Built from a range and not from a C string, so zero bytes in the file do not cut it short.
std::string asText(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

class ElfSignatureTest : public ::testing::Test
{
protected:
    std::string write(const std::string& name, const Bytes& content) const
    {
        return m_Dir.write(name, asText(content));
    }

    // The system's call: RIPEMD-160, PKCS#1 v1.5 with DigestInfo, ".orvsignature", 0xFF.
    bool check(const std::string& path) const
    {
        return checkElfSignature(HASH_RIPEMD160, ENCODING_PKCS1_V15, true, path, m_Key.exponent(),
                                 m_Key.modulus(), SIGNATURE_SECTION, FILL);
    }

    const TestRsaKey& m_Key = sharedTestKey();
    orv::test::TemporaryDirectory m_Dir;
};

// Pieces end at multiples of 64. At offset 64 the section fills two whole pieces, 64 to 191. At
// 127 it starts on the last byte of a piece, and at 129 it ends at 256, the first byte of another.
TEST_F(ElfSignatureTest, SignatureVerifiesWherePiecesCutTheSectionAndFailsForAnyChangedByte)
{
    // 64-byte pieces: the section starts on a piece, inside one, ends inside one, spans three.
    const struct
    {
        bool m_Is64;
        std::size_t m_Offset;
    } layouts[] = {{false, 64},   {false, 100}, {false, 127}, {false, 190},
                   {false, 1000}, {true, 64},   {true, 129}};
    for (const auto& l : layouts)
    {
        SCOPED_TRACE((l.m_Is64 ? "64-bit, offset " : "32-bit, offset ") + std::to_string(l.m_Offset));
        ElfLayout layout;
        layout.m_Is64 = l.m_Is64;
        layout.m_SignatureOffset = l.m_Offset;
        const Bytes file = ElfBuilder(layout).buildSigned(m_Key);
        EXPECT_TRUE(check(write("signed", file)));

        // Bytes just before and after the section and the last byte of the file.
        for (std::size_t at : {l.m_Offset - 1, l.m_Offset + 128, file.size() - 1})
        {
            Bytes changed = file;
            // In the 64-bit file with the section at 64, byte 63 is the high byte of e_shstrndx,
            // so 3 becomes 259, past the four sections. Even then the result has to be false and
            // not an error.
            changed[at] ^= 0x01;
            EXPECT_FALSE(check(write("outside", changed))) << "changed byte at " << at;
        }
        // Changed so that the signature value stays below the modulus.
        for (std::size_t at : {l.m_Offset, l.m_Offset + 127})
        {
            Bytes changed = file;
            // The signature is a big-endian number, so its first byte weighs most. A 1024-bit
            // modulus starts with at least 0x80, so 0 or 1 there keeps the value below it, whereas
            // flipping a bit could lift it above.
            changed[at] = at == l.m_Offset ? (changed[at] == 0 ? 1 : 0) : changed[at] ^ 0x01;
            EXPECT_FALSE(check(write("inside", changed))) << "changed byte at " << at;
        }
    }
}

TEST_F(ElfSignatureTest, TheCallersFillByteAndDigestInfoFlagTakePart)
{
    ElfLayout layout;
    const ElfBuilder builder(layout);
    const std::string zeroFilled = write("zero", builder.buildSigned(m_Key, 0x00));
    EXPECT_TRUE(checkElfSignature(HASH_RIPEMD160, ENCODING_PKCS1_V15, true, zeroFilled, m_Key.exponent(),
                                  m_Key.modulus(), SIGNATURE_SECTION, 0x00));
    // The same file with the other fill byte gives another digest, so the signature no longer
    // fits.
    EXPECT_FALSE(check(zeroFilled));

    // A signature over the bare digest, without the DigestInfo prefix.
    Bytes file = builder.build(FILL);
    // The PKCS#1 v1.5 block is built by hand, since sign() puts the DigestInfo in front of the
    // digest. The leading zero byte keeps the number below the modulus, as the raw RSA operation
    // needs.
    Bytes block = {0x00, 0x01};
    const Bytes digest = opensslDigest(EVP_ripemd160(), file.data(), file.size());
    // RIPEMD-160 gives 20 bytes, so 128 - 3 - 20 = 105 padding bytes; with 00 01, the 00 separator
    // and the digest that makes 128.
    block.insert(block.end(), 128 - 3 - digest.size(), 0xFF);
    block.push_back(0x00);
    block.insert(block.end(), digest.begin(), digest.end());
    const Bytes signature = m_Key.signBlock(block);
    // 100 is the default m_SignatureOffset. The digest above was taken before this copy, while the
    // section still held the fill.
    std::copy(signature.begin(), signature.end(), file.begin() + 100);
    const std::string bare = write("bare", file);
    // The overloads without the flag, one taking vectors and one taking pointers with lengths,
    // expect the bare digest.
    EXPECT_TRUE(checkElfSignature(HASH_RIPEMD160, ENCODING_PKCS1_V15, bare, m_Key.exponent(), m_Key.modulus(),
                                  SIGNATURE_SECTION, FILL));
    EXPECT_TRUE(checkElfSignature(HASH_RIPEMD160, ENCODING_PKCS1_V15, bare, m_Key.exponent().data(),
                                  m_Key.exponent().size(), m_Key.modulus().data(), m_Key.modulus().size(),
                                  SIGNATURE_SECTION, FILL));
    EXPECT_FALSE(check(bare));
}

TEST_F(ElfSignatureTest, TheNameTableIsFoundByNameAndAWrongKeyGivesFalse)
{
    ElfLayout layout;
    layout.m_NameTableIndexInHeader = false;
    const Bytes file = ElfBuilder(layout).buildSigned(m_Key);
    const std::string path = write("noindex", file);
    EXPECT_TRUE(check(path));
    // A signature value not below the other modulus would fail the RSA step instead.
    const Bytes signature(file.begin() + 100, file.begin() + 228);
    std::unique_ptr<TestRsaKey> pOther = std::make_unique<TestRsaKey>();
    // Both sides are 128 big-endian bytes, so comparing the vectors byte by byte is the same as
    // comparing the numbers.
    while (pOther->modulus() <= signature)
    {
        pOther = std::make_unique<TestRsaKey>();
    }
    const TestRsaKey& other = *pOther;
    EXPECT_FALSE(checkElfSignature(HASH_RIPEMD160, ENCODING_PKCS1_V15, true, path, other.exponent(),
                                   other.modulus(), SIGNATURE_SECTION, FILL));
}

TEST_F(ElfSignatureTest, FailuresNameWhatWentWrong)
{
    const std::string signedElf = write("signed", ElfBuilder(ElfLayout()).buildSigned(m_Key));
    ElfLayout beyond;
    // The header then claims offset 10100 in a file of 496 bytes, while the signature itself is
    // still written at 100, inside the buffer.
    beyond.m_HeaderOffsetDelta = 10000;
    const std::string sectionBeyondEnd = write("beyond", ElfBuilder(beyond).buildSigned(m_Key));
    ElfLayout huge;
    // Added to 100 this gives 0xFFFFFFFFFFFFFF64, which is -156 when read as a signed offset. It
    // needs the 64-bit layout, as a 32-bit header would cut the value down.
    huge.m_HeaderOffsetDelta = 0xFFFFFFFFFFFFFF00ull;
    huge.m_Is64 = true;
    const std::string sectionFarAway = write("wrapping", ElfBuilder(huge).buildSigned(m_Key));
    ElfLayout longer;
    // One byte more than the modulus has. The file needs no signature, because the length alone
    // has to raise the error.
    longer.m_SignatureSize = 129;
    const std::string longSection = write("long", ElfBuilder(longer).build(FILL));
    const std::string script = m_Dir.write("script.sh", "#!/bin/sh\necho hello\n");
    const std::string archive = m_Dir.write("lib.a", "!<arch>\n");
    const std::string empty = m_Dir.write("empty", "");
    // The running test program itself: a real ELF file, but one without a signature section.
    const std::string self = "/proc/self/exe";

    const struct
    {
        const char* m_Case;
        std::string m_Path;
        std::uint32_t m_Algorithm;
        std::string m_Section;
        const char* m_Error;
    } cases[] = {
        {"missing file", m_Dir.file("missing"), HASH_RIPEMD160, SIGNATURE_SECTION, "file couldn't be opened"},
        {"script", script, HASH_RIPEMD160, SIGNATURE_SECTION, "file is no elf file"},
        {"ar archive", archive, HASH_RIPEMD160, SIGNATURE_SECTION, "file is no elf file"},
        {"empty file", empty, HASH_RIPEMD160, SIGNATURE_SECTION, "file is no elf file"},
        {"ELF file without the section", self, HASH_RIPEMD160, SIGNATURE_SECTION,
         "no signature section found in elf file"},
        {"prefix of the section name", signedElf, HASH_RIPEMD160, ".orvsig",
         "no signature section found in elf file"},
        {"longer name", signedElf, HASH_RIPEMD160, ".orvsignatures",
         "no signature section found in elf file"},
        {"SHA-1", signedElf, HASH_SHA1, SIGNATURE_SECTION,
         "checking elf signature using SHA-1 hash algorithm not supported by now"},
        {"SHA-1 without the section", self, HASH_SHA1, SIGNATURE_SECTION,
         "no signature section found in elf file"},
        {"unknown algorithm", signedElf, 2, SIGNATURE_SECTION, "unknown hash algorithm passed"},
        {"section beyond the end", sectionBeyondEnd, HASH_RIPEMD160, SIGNATURE_SECTION,
         "signature section lies outside the file"},
        {"section offset near the top of the address range", sectionFarAway, HASH_RIPEMD160,
         SIGNATURE_SECTION, "signature section lies outside the file"},
        {"section longer than a signature", longSection, HASH_RIPEMD160, SIGNATURE_SECTION,
         "base, exponent or modulus too long"},
    };
    // The cases also fix which error wins: SHA-1 on a file without the section reports the missing
    // section, so the section is looked up before SHA-1 is refused.
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.m_Error, errorOf(
                                 [&]
                                 {
                                     // The returned value is dropped, as these cases are about the
                                     // error text, which has to match in full.
                                     checkElfSignature(c.m_Algorithm, ENCODING_PKCS1_V15, true, c.m_Path,
                                                       m_Key.exponent(), m_Key.modulus(), c.m_Section, FILL);
                                 }))
            << c.m_Case;
    }
}

// No bytes read as a number give 0, and 0 raised to the exponent is 0, which lacks the 00 01
// padding. That makes it a wrong signature and not an error, unlike a section that is too long.
// build() is used because the 128 bytes copied by buildSigned() would run over the tail, the names
// and part of the section headers.
TEST_F(ElfSignatureTest, AnEmptySectionIsTheSignatureZeroAndGivesFalse)
{
    ElfLayout layout;
    layout.m_SignatureSize = 0;
    EXPECT_FALSE(check(write("empty-section", ElfBuilder(layout).build(FILL))));
}

} // namespace

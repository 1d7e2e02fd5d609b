/*
 * Checks a signature that is stored inside the ELF file it signs. libelf is used first, only to
 * find the section's offset and size; then the file is read again as a plain stream. During that
 * single pass the section's bytes are collected as the signature and replaced by a fill byte
 * before hashing, since a signature cannot cover itself. The RIPEMD-160 digest and the collected
 * bytes then go to verifySignature. Problems with the file or the algorithm throw, while a
 * signature that does not match returns false.
 */
#include "files/crypto/ElfSignature.h"

#include "files/crypto/CryptoLib.h"
#include "files/crypto/Rmd160.h"
#include "files/elf/ElfHandle.h"
#include "files/elf/ElfSectionFinder.h"
#include "platform/common/os/FileDescriptor.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <gelf.h>
#include <optional>
#include <stdexcept>
#include <unistd.h>

namespace orv::velmora::cryptolib
{

namespace
{

using orv::common::os::FileDescriptor;
using orv::velmora::system::swdownload::utils::ElfHandle;
using orv::velmora::system::swdownload::utils::ElfSection;
using orv::velmora::system::swdownload::utils::ElfSectionFinder;

constexpr std::size_t PIECE_SIZE = 64;

// The libelf handle and the descriptor are released before the file is hashed.
ElfSection findSignatureSection(const std::string& path, const std::string& sectionName)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
    {
        throw std::runtime_error("file couldn't be opened");
    }
    // libelf requires this call before elf_begin, which otherwise fails.
    if (elf_version(EV_CURRENT) == EV_NONE)
    {
        throw std::runtime_error("couldn't init elf library");
    }
    Elf* pElf = elf_begin(file.get(), ELF_C_READ, nullptr);
    if (pElf == nullptr)
    {
        throw std::runtime_error("elf_begin() failed");
    }
    // Declared after the descriptor and therefore destroyed before it, so libelf lets go of the
    // file while it is still open. This holds for the throws below as well.
    ElfHandle elf(pElf);
    if (elf_kind(pElf) != ELF_K_ELF)
    {
        throw std::runtime_error("file is no elf file");
    }
    const std::optional<ElfSection> section = ElfSectionFinder::find(pElf, sectionName);
    if (!section)
    {
        throw std::runtime_error("no signature section found in elf file");
    }
    return *section;
}

} // namespace

// Finds the section before looking at the algorithm, so a file without one is reported first even
// if the algorithm is also refused. The fill byte must be the one used when the file was signed,
// or the digests differ.
bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                       const std::string& path, const std::uint8_t* exponent, std::size_t exponentLength,
                       const std::uint8_t* modulus, std::size_t modulusLength, const std::string& sectionName,
                       std::uint8_t fillByte)
{
    const ElfSection section = findSignatureSection(path, sectionName);
    if (algorithm == HASH_SHA1)
    {
        throw std::runtime_error("checking elf signature using SHA-1 hash algorithm not supported by now");
    }
    if (algorithm != HASH_RIPEMD160)
    {
        throw std::runtime_error("unknown hash algorithm passed");
    }

    std::ifstream stream(path, std::ios::binary);
    if (!stream)
    {
        throw std::runtime_error("file couldn't be opened");
    }
    stream.seekg(0, std::ios::end);
    // tellg gives -1 on failure, so the test below catches that together with an empty file.
    const std::streamoff end = stream.tellg();
    if (end <= 0)
    {
        throw std::runtime_error("nothing to read");
    }
    const std::uint64_t size = static_cast<std::uint64_t>(end);
    // The header fields come from the file: a section reaching past its end would make the
    // signature and the hashed bytes disagree about what was signed.
    if (section.m_Offset > size || section.m_Size > size - section.m_Offset)
    {
        throw std::runtime_error("signature section lies outside the file");
    }
    stream.seekg(0, std::ios::beg);

    core::Rmd160Context context;
    if (core::Rmd160_Init(&context) != core::CRYPTO_OK)
    {
        throw std::runtime_error("hash (RIPEMD-160) calculation of file failed (init)");
    }
    ByteVector signature;
    // The section size is read from the file, so the space reserved up front is capped at 129
    // bytes. A longer section still grows the vector, and rsaPublicOperation then throws because
    // of its length.
    signature.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(section.m_Size, RSA_BLOCK_SIZE + 1)));
    // Cannot wrap, because the check above has shown that the section ends within the file.
    const std::uint64_t sectionEnd = section.m_Offset + section.m_Size;
    std::uint8_t piece[PIECE_SIZE];
    std::uint64_t position = 0;
    while (position < size)
    {
        stream.read(reinterpret_cast<char*>(piece), PIECE_SIZE);
        // The last read may be short and set the stream's fail bit, yet gcount still tells how
        // many bytes arrived.
        const std::size_t count = static_cast<std::size_t>(stream.gcount());
        if (count == 0)
        {
            break;
        }
        const std::uint64_t pieceEnd = position + count;
        // Cuts the section to the current piece. For offset 100 and size 128, the piece at 64
        // gives 100 to 128, the next 128 to 192 and the last 192 to 228: 28 + 64 + 36 = 128 bytes.
        // If they do not overlap, from is not below to.
        const std::uint64_t from = std::max(position, section.m_Offset);
        const std::uint64_t to = std::min(pieceEnd, sectionEnd);
        if (from < to)
        {
            std::uint8_t* pFirst = piece + (from - position);
            std::uint8_t* pLast = piece + (to - position);
            // The bytes must be saved before the fill overwrites them, and the fill must come
            // before the hash update.
            signature.insert(signature.end(), pFirst, pLast);
            std::fill(pFirst, pLast, fillByte);
        }
        if (core::Rmd160_Update(&context, piece, count) != core::CRYPTO_OK)
        {
            throw std::runtime_error("hash (RIPEMD-160) calculation of file failed (update)");
        }
        position = pieceEnd;
    }
    stream.close();

    std::uint8_t digest[core::RMD160_DIGEST_SIZE];
    if (core::Rmd160_Final(&context, digest) != core::CRYPTO_OK)
    {
        throw std::runtime_error("hash (RIPEMD-1) calculation of file failed (finalize)");
    }
    // An empty section is the signature value 0, which verifies as false rather than failing.
    const std::uint8_t noSignature = 0;
    // data() of an empty vector may be null, which rsaPublicOperation answers with a throw. The
    // length passed stays 0, so noSignature only supplies a valid address.
    const std::uint8_t* pSignature = signature.empty() ? &noSignature : signature.data();
    // The final true says that the data is already a digest, so it is not hashed a second time.
    return verifySignature(HASH_RIPEMD160, method, withDigestInfo, digest, sizeof(digest), pSignature,
                           signature.size(), exponent, exponentLength, modulus, modulusLength, true);
}

bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, bool withDigestInfo,
                       const std::string& path, const std::vector<std::uint8_t>& exponent,
                       const std::vector<std::uint8_t>& modulus, const std::string& sectionName,
                       std::uint8_t fillByte)
{
    return checkElfSignature(algorithm, method, withDigestInfo, path, exponent.data(), exponent.size(),
                             modulus.data(), modulus.size(), sectionName, fillByte);
}

bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, const std::string& path,
                       const std::vector<std::uint8_t>& exponent, const std::vector<std::uint8_t>& modulus,
                       const std::string& sectionName, std::uint8_t fillByte)
{
    return checkElfSignature(algorithm, method, false, path, exponent, modulus, sectionName, fillByte);
}

bool checkElfSignature(std::uint32_t algorithm, std::uint32_t method, const std::string& path,
                       const std::uint8_t* exponent, std::size_t exponentLength, const std::uint8_t* modulus,
                       std::size_t modulusLength, const std::string& sectionName, std::uint8_t fillByte)
{
    return checkElfSignature(algorithm, method, false, path, exponent, exponentLength, modulus, modulusLength,
                             sectionName, fillByte);
}

} // namespace orv::velmora::cryptolib

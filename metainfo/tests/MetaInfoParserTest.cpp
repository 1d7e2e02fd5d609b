/*
 * Pins down how MetaInfoParser reports its state and how its checks decide. The tests build a
 * reader from an empty IniSyntax and feed it digests and the signature flag through setters, so no
 * metainfo text is parsed here. The name and file size checks are called on the class itself and
 * need no reader. Expected digests and signatures come from the OpenSSL-backed test helpers rather
 * than from the parser, so both sides of a comparison are computed independently.
 */
#include "metainfo/MetaInfoParser.h"

#include "files/tests/CryptoTestSupport.h"
#include "foundation/ini/IniSyntax.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "trusted/TrustedKey.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

using orv::common::ini::IniSyntax;
using orv::test::TemporaryDirectory;
using orv::velmora::cryptolib::testing::Bytes;
using orv::velmora::cryptolib::testing::opensslDigest;
using orv::velmora::cryptolib::testing::sharedTestKey;
using orv::velmora::cryptolib::testing::toBytes;
using orv::velmora::system::swdownload::metainfo::MetaInfoParser;
using orv::velmora::system::swdownload::utils::TrustedKey;

namespace
{

TEST(MetaInfoParserTest, freshReader)
{
    const MetaInfoParser reader{IniSyntax()};
    EXPECT_TRUE(reader.getChecksumDigest().empty());
    EXPECT_TRUE(reader.getSignedDigest().empty());
    EXPECT_EQ(0u, reader.getChecksumLineStart());
    EXPECT_EQ(0u, reader.getChecksumLineEnd());
    EXPECT_EQ(0u, reader.getSignedLength());
    EXPECT_FALSE(reader.isSignatureFound());
}

TEST(MetaInfoParserTest, namesIgnoringCase)
{
    // One pair of strings serves three checks: equal compares section and key with each other,
    // signature looks at the section alone, and checksumLine needs both to match. Near misses such
    // as "Signatur", "Signatures" and "common_Release_1" show that neither a prefix nor a longer
    // name is enough. The bytes 0xC4 and 0xE4 differ by 0x20, just as 'A' and 'a' do, yet must
    // stay different because they lie outside the ASCII letters.
    const struct
    {
        const char* section;
        const char* key;
        bool equal;
        bool signature;
        bool checksumLine;
    } cases[] = {
        {"Signature", "MetafileChecksum", false, true, false},
        {"SIGNATURE", "", false, true, false},
        {"signature", "signature", true, true, false},
        {"Signatures", "", false, false, false},
        {"Signatur", "", false, false, false},
        {"Common", "MetafileChecksum", false, false, true},
        {"COMMON", "metafilechecksum", false, false, true},
        {"cOmMoN", "METAFILECHECKSUM", false, false, true},
        {"common_Release_1", "MetafileChecksum", false, false, false},
        {"Common", "MetafileChecksum2", false, false, false},
        {"Commo", "MetafileChecksum", false, false, false},
        {"", "", true, false, false},
        {"\xC4", "\xE4", false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.section) + " / " + c.key);
        EXPECT_EQ(c.equal, MetaInfoParser::equalsIgnoreCase(c.section, c.key));
        EXPECT_EQ(c.signature, MetaInfoParser::isSignatureSection(c.section));
        EXPECT_EQ(c.checksumLine, MetaInfoParser::isMetafileChecksumLine(c.section, c.key));
    }
}

TEST(MetaInfoParserTest, fileSize)
{
    TemporaryDirectory root;
    EXPECT_EQ(0u, MetaInfoParser::getMetaInfoFileSize(root.write("empty", "")));
    EXPECT_EQ(1234u, MetaInfoParser::getMetaInfoFileSize(root.write("some", std::string(1234, 'x'))));

    // The error keeps its text; the log says why.
    ASSERT_EQ(0, symlink(root.file("some").c_str(), root.file("link").c_str()));
    const struct
    {
        std::string path;
        std::string why;
    } unreadable[] = {
        {root.file("missing"), "No such file or directory"},
        {root.file("link"), "a symbolic link or a file stands where a folder or file is expected"},
        {root.getPath(), "it is a folder, not a regular file"},
    };
    for (const auto& c : unreadable)
    {
        SCOPED_TRACE(c.path);
        // A new capture for each path, so a message logged for an earlier path cannot satisfy this
        // one.
        orv::common::logging::LogCapture capture;
        try
        {
            MetaInfoParser::getMetaInfoFileSize(c.path);
            // FAIL returns from the test body and throws nothing, so the handler below cannot
            // swallow it.
            FAIL();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ("can't read " + c.path, e.what());
        }
        EXPECT_TRUE(capture->contains("cannot read " + c.path + ": " + c.why));
    }

    // A sparse file just past 32 bits.
    const std::string huge = root.write("huge", "");
    // truncate extends the file without writing its data. The size is 4294967297, which would come
    // back as 1 if it were simply cut to 32 bits, so the test needs the exception to tell the two
    // apart. Widening to off_t before the shift keeps it from overflowing an int.
    ASSERT_EQ(0, truncate(huge.c_str(), (off_t(1) << 32) + 1));
    try
    {
        MetaInfoParser::getMetaInfoFileSize(huge);
        FAIL();
    }
    catch (const std::runtime_error& e)
    {
        // Both sides are C strings here, so EXPECT_EQ would compare their addresses instead of
        // their text.
        EXPECT_STREQ("Failed to convert to uint32_t!", e.what());
    }
}

TEST(MetaInfoParserTest, checksumComparison)
{
    MetaInfoParser reader{IniSyntax()};
    EXPECT_TRUE(reader.isMetafileChecksumEqual({}));
    // The length 3 leaves out the terminating zero. A SHA-1 digest has 20 bytes, which makes index
    // 19 below its last one.
    const Bytes digest = opensslDigest(EVP_sha1(), reinterpret_cast<const uint8_t*>("abc"), 3);
    reader.setChecksumDigest(digest);

    Bytes longer = digest;
    longer.push_back(0);
    Bytes changed = digest;
    // A difference in the last byte alone must count, so a comparison that stops early fails here.
    // The longer and shorter copies agree with the digest over their common length and must be
    // refused for their size.
    changed[19] ^= 1;
    EXPECT_TRUE(reader.isMetafileChecksumEqual(digest));
    EXPECT_FALSE(reader.isMetafileChecksumEqual(longer));
    EXPECT_FALSE(reader.isMetafileChecksumEqual(Bytes(digest.begin(), digest.end() - 1)));
    EXPECT_FALSE(reader.isMetafileChecksumEqual(changed));
    EXPECT_FALSE(reader.isMetafileChecksumEqual({}));
}

TEST(MetaInfoParserTest, signature)
{
    const auto& rsa = sharedTestKey();
    const TrustedKey key{rsa.exponentField(32), rsa.modulus()};
    const Bytes signedPart = toBytes("[common]\nRelease = R1\nVariant = 17206\n");
    // The signature is made over the text, while the reader is given just the digest of the same
    // bytes. Verification succeeds only if both used SHA-1 over identical input.
    const Bytes signature = rsa.sign(EVP_sha1(), signedPart);
    const Bytes digest = opensslDigest(EVP_sha1(), signedPart.data(), signedPart.size());

    // Each failing row departs from the valid one in a single point. Without the signature section
    // the signature and digest are still the good ones, so the flag alone must make verification
    // fail.
    const struct
    {
        const char* name;
        bool signatureFound;
        size_t flippedSignatureBit; // SIZE_MAX: none
        size_t flippedDigestBit;
        bool valid;
    } cases[] = {
        {"valid", true, SIZE_MAX, SIZE_MAX, true},
        {"no signature section", false, SIZE_MAX, SIZE_MAX, false},
        {"one signature bit flipped", true, 512, SIZE_MAX, false},
        {"last signature bit flipped", true, 1023, SIZE_MAX, false},
        {"one digest bit flipped", true, SIZE_MAX, 77, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes usedSignature = signature;
        Bytes usedDigest = digest;
        if (c.flippedSignatureBit != SIZE_MAX)
        {
            // Bit n lives in byte n / 8 under the mask 1 << (n % 8). Bit 512 is the lowest bit of
            // byte 64, and bit 1023 is the top bit of byte 127, the end of a 128-byte signature.
            // Digest bit 77 is mask 0x20 in byte 9.
            usedSignature[c.flippedSignatureBit / 8] ^= uint8_t(1u << (c.flippedSignatureBit % 8));
        }
        if (c.flippedDigestBit != SIZE_MAX)
        {
            usedDigest[c.flippedDigestBit / 8] ^= uint8_t(1u << (c.flippedDigestBit % 8));
        }
        MetaInfoParser reader{IniSyntax()};
        reader.setSignedDigest(usedDigest);
        reader.setSignatureFound(c.signatureFound);
        EXPECT_EQ(c.valid, reader.verifyMetaFileSignature(key, usedSignature));
    }
}

} // namespace

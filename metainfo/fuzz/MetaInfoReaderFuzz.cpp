// Reads the input as a release description and runs every check that needs no key over what
// was read. Whatever the text, reading and checking end with a result or a standard error, and
// the reader's positions stay inside the file.
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoChecks.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/testsupport/HardwareFacts.h"
#include "trusted/TrustedKey.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <unistd.h>

using orv::common::ini::IniMap;
using orv::common::ini::IniSyntax;
using orv::velmora::common::test::HardwareFacts;
using namespace orv::velmora::system::swdownload::metainfo;

namespace
{

// The file each input is written to, removed when the process ends.
struct ScratchFile
{
    ScratchFile()
        : path(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/karvex-reader-fuzz-" +
               std::to_string(getpid()))
    {
    }
    ~ScratchFile() { unlink(path.c_str()); }
    const std::string path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::common::logging::LogCapture quiet(6);
    static const HardwareFacts facts(0, 1, 1);
    static const ScratchFile scratch;
    const std::string& path = scratch.path;

    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    IniMap map("", false);
    MetaInfoParser parser{IniSyntax()};
    try
    {
        readMetaInfoFile(parser, path, map);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    if (parser.getSignedLength() > size || parser.getChecksumLineEnd() > size ||
        parser.getChecksumLineStart() > parser.getChecksumLineEnd() ||
        parser.getSignedDigest().size() != 20 || parser.getChecksumDigest().size() != 20)
    {
        std::abort();
    }
    const MetaInfoChecks checks(map, facts.getHandle(),
                                [] { return orv::velmora::system::swdownload::utils::TrustedKey(); });
    const auto checksOf = [&](auto step)
    {
        try
        {
            step();
        }
        catch (const std::exception&)
        {
        }
    };
    checksOf([&] { checks.checkValidRelease(); });
    checksOf([&] { checks.checkMetaFileChecksum(parser); });
    checksOf([&] { checks.isSkippingSignature(); });
    checksOf([&] { checks.getMetaFileSignature(); });
    checksOf([&] { checks.parseSignatureSection(); });
    return 0;
}

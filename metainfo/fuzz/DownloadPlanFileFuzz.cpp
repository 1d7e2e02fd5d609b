// Reads the input as a download plan file. Whatever the text, reading ends with a plan or a
// standard error. A plan that was read writes a file; from the second generation on (the
// first may turn an old-format file or empty times into their defaults) a file written and
// read back writes the same bytes again.
#include "metainfo/DownloadPlan.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/testsupport/HardwareFacts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

using orv::velmora::common::test::HardwareFacts;
using orv::velmora::system::swdownload::schedule::DownloadPlan;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::common::logging::LogCapture quiet(6);
    static const HardwareFacts facts(0, 1, 1);
    static const orv::test::TemporaryDirectory directory;
    const std::string input = directory.file("input.txt");
    const std::string first = directory.file("first.txt");
    const std::string second = directory.file("second.txt");
    const std::string third = directory.file("third.txt");

    std::ofstream(input, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try
    {
        DownloadPlan::readFromFile(input).writeToFile(first, facts.getHandle());
    }
    catch (const std::exception&)
    {
        return 0;
    }
    DownloadPlan::readFromFile(first).writeToFile(second, facts.getHandle());
    DownloadPlan::readFromFile(second).writeToFile(third, facts.getHandle());
    if (orv::test::TemporaryDirectory::read(second) != orv::test::TemporaryDirectory::read(third))
    {
        std::abort();
    }
    return 0;
}

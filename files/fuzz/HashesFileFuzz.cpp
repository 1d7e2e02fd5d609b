// Feeds arbitrary bytes to the checksum-list reader as a directory's "hashes.txt".
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/checksum/HashesFile.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace orv::velmora::system::swdownload;
    static const orv::test::TemporaryDirectory dir;
    {
        std::ofstream list(dir.file("hashes.txt"), std::ios::binary | std::ios::trunc);
        list.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // The list's own check has its tests; here the parser sees every input unchecked.
    const checksum::CheckSumData record("0", {}, "", "skip", "");
    progress::FakeDownloadStatusTracker tracker;
    try
    {
        const checksum::HashesFile list(dir.getPath() + "/", record, tracker);
        for (const checksum::HashesFile::Entry& entry : list.getEntries())
        {
            if (("/" + entry.first + "/").find("/../") != std::string::npos)
            {
                __builtin_trap(); // a listed path leaves the directory
            }
        }
    }
    catch (const std::exception&)
    {
        // Refusing hostile input is a valid outcome.
    }
    return 0;
}

/*
 * Builds a small release with a single file, a folder and an archive, reads the written
 * description back and checks each payload against the record its own section gives. Sections are
 * turned into a checksum record by recordOf, which readChecked or the folder's hashes file then
 * uses. The description must be written after the last module was added, since the sections are
 * looked up in what was parsed from it.
 */
#include "metainfo/testsupport/MediumBuilder.h"

#include "control/api/progress/ProgressRange.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "files/archive/TarGzProcessor.h"
#include "files/checksum/CheckSumData.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/checksum/HashesFile.h"
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "metainfo/testsupport/TestFiles.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using orv::common::ini::IniMap;
using orv::common::ini::IniMapSection;
using orv::common::ini::IniSyntax;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckedFileReader;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::checksum::CheckSumFileStream;
using orv::velmora::system::swdownload::checksum::HashesFile;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::progress::ProgressRange;
using orv::velmora::system::swdownload::utils::TarGzProcessor;
using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

// Values keep their quotes in the map, so the first and last character are cut off without a look
// at them; a value must hold at least those two. An absent key gives "".
std::string unquoted(const IniMapSection& section, const std::string& key)
{
    const auto found = section.find(key);
    return found == section.end() ? std::string() : found->second.substr(1, found->second.size() - 2);
}

// The record a module section gives its copy task, read as the plan builder reads it.
CheckSumData recordOf(const IniMapSection& section)
{
    std::vector<std::string> sums;
    // Keys run CheckSum, CheckSum1, CheckSum2 and so on; the first number without a key ends the
    // list.
    for (size_t n = 0; section.count(n == 0 ? std::string("CheckSum") : "CheckSum" + std::to_string(n)) != 0;
         ++n)
    {
        sums.push_back(unquoted(section, n == 0 ? std::string("CheckSum") : "CheckSum" + std::to_string(n)));
    }
    return CheckSumData(unquoted(section, "FileSize"), sums, "", "CheckReadData", "");
}

// Constructing the reader already reads and checks the file, so the temporary is the whole test; a
// mismatch leaves as an exception.
void readChecked(const std::string& path, const CheckSumData& record)
{
    FakeDownloadStatusTracker tracker;
    CheckedFileReader(std::make_unique<CheckSumFileStream>(path), record, tracker, ProgressRange(0.0, 1.0),
                      false);
}

// Later tests trust the builder's payloads; here the files layer checks them as the unit would.
TEST(MediumBuilderTest, PayloadsPassTheChecksTheirSectionsAskFor)
{
    TemporaryDirectory folder;
    const std::string release = folder.file("release");
    MediumBuilder medium(release, sharedSigningKey("metainfo"));
    // Ten bytes more than one block make a second, short block, hence the two checksums expected
    // below.
    const std::string image(MediumBuilder::BLOCK_SIZE + 10, 'i');
    const std::string file = medium.fileModule("cpuplus", "hmi", 3, "/orv/hmi/app.bin", image);
    const std::string dir =
        medium.dirModule("cpuplus", "maps", 3, "/orv/maps", {{"a.txt", "A"}, {"b.bin", "BB"}});
    const std::string archive = medium.archiveModule("cpuplus", "tools", 3, "File", "/orv/tools",
                                                     {{"bin/tool", "T"}, {"etc/conf", "C"}});

    IniMap map("", false);
    MetaInfoParser parser{IniSyntax()};
    readMetaInfoFile(parser, medium.write(), map);

    const IniMapSection& fileKeys = map.getSection(file);
    EXPECT_EQ(2u, recordOf(fileKeys).getNumberOfCheckSums());
    const std::string imagePath = release + "/cpuplus/hmi/3/default/" + unquoted(fileKeys, "Source");
    readChecked(imagePath, recordOf(fileKeys));
    // One byte is dropped and one added, so the size still fits and only the last byte differs.
    // The checksum, not the length, has to reveal it.
    TestFiles::write(imagePath, image.substr(1) + "j");
    EXPECT_THROW(readChecked(imagePath, recordOf(fileKeys)), std::exception);

    FakeDownloadStatusTracker tracker;
    const HashesFile hashes(release + "/cpuplus/maps/3/default/payload/", recordOf(map.getSection(dir)),
                            tracker);
    ASSERT_EQ(2u, hashes.getEntries().size());
    // Each entry pairs a file's path with its record, so the folder's files go through the same
    // check as a single file.
    for (const auto& entry : hashes.getEntries())
    {
        readChecked(entry.first, entry.second);
    }

    const IniMapSection& archiveKeys = map.getSection(archive);
    const std::string archivePath = release + "/cpuplus/tools/3/default/" + unquoted(archiveKeys, "Source");
    readChecked(archivePath, recordOf(archiveKeys));
    const std::string bytes = TestFiles::read(archivePath);
    TarGzProcessor extraction(folder.file("out"), 65536);
    // The whole archive is passed in one call and must be finished before the commit; the
    // extracted files are read only after it.
    extraction.processGzData(reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
    EXPECT_TRUE(extraction.isFinished());
    extraction.commit();
    EXPECT_EQ("T", TestFiles::read(folder.file("out/bin/tool")));
    EXPECT_EQ("C", TestFiles::read(folder.file("out/etc/conf")));
}

} // namespace

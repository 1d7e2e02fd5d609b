// Runs in a fresh unit root: the journal at the unit's own path.
#include "state/DownloadJournal.h"
#include "state/DownloadJournalWriter.h"
#include "state/api/ServicePaths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using orv::velmora::system::swdownload::DownloadJournal;
using orv::velmora::system::swdownload::DownloadJournalWriter;
namespace api = orv::velmora::system::swdownload::api;

namespace
{

TEST(DownloadJournalOnUnitTest, EntriesGoToTheUnitsJournalAndAreReadFromIt)
{
    // An existing folder could hold entries of an earlier run, which would break the exact file
    // text expected below.
    ASSERT_FALSE(std::filesystem::exists("/orv/var/swdownload")) << "not a fresh unit root";
    EXPECT_EQ(255, DownloadJournal().getDownloadResult("cpuplus", "app%2"));
    // The writer does not create the folder; without it the entries would be lost without an
    // error.
    std::filesystem::create_directories("/orv/var/swdownload");
    const DownloadJournalWriter writer;
    writer.writeStart("cpuplus", "app%2");
    writer.writeFinish("cpuplus", "app%2", 1);
    std::ifstream file("/orv/var/swdownload/swdljournal.tmp");
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ("Start cpuplus::app%2\nFinish cpuplus::app%2: 1\n", content.str());
    EXPECT_EQ("/orv/var/swdownload/swdljournal.tmp", api::getJournalPath());
    // A new reader is needed, since a journal is read when its DownloadJournal is built and later
    // entries stay unseen.
    EXPECT_EQ(1, DownloadJournal().getDownloadResult("cpuplus", "app%2"));
}

} // namespace

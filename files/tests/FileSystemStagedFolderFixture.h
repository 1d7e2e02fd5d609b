#ifndef KARVEX_FILES_TESTS_FILESYSTEMSTAGEDFOLDERFIXTURE_H
#define KARVEX_FILES_TESTS_FILESYSTEMSTAGEDFOLDERFIXTURE_H

#include "files/checksum/CheckSumData.h"
#include "files/tests/CheckSumFixture.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::test
{

/// A release folder of three files replacing an installed one that holds older versions of
/// them and a file the list does not name.
class FileSystemStagedFolderTest : public ::testing::Test
{
protected:
    /// The medium's folder with each file listed under type (the list itself checked).
    velmora::system::swdownload::checksum::CheckSumData writeRelease(const std::string& type);

    /// The installed folder before the copy.
    std::map<std::string, std::string> writeInstalled();

    /// The installed folder after a copy that passed.
    std::map<std::string, std::string> installed() const;

    /// On a tmpfs of few files mounted at the unit folder (the caller runs in a mount namespace of
    /// its own), the release (its list's record in listRecord) and the installed folder, with files
    /// left only for what staging takes: the folder's list and a copy of each file, or with folder
    /// false the one file's copy. So the names a commit takes find no room.
    void writeWithNoFileLeftForNames(bool folder,
                                     velmora::system::swdownload::checksum::CheckSumData& listRecord);

    /// The share of the whole copy's progress that the first file ends at.
    double firstFileShare() const;

    TemporaryFileSystem m_Tmp;
    const std::vector<std::pair<std::string, std::string>> m_Files = {{"a.txt", makeContent(30000, 1)},
                                                                      {"sub/b.bin", makeContent(600000, 2)},
                                                                      {"c.txt", makeContent(3000, 3)}};
};

} // namespace orv::test

#endif

/*
 * Runs TarGzProcessor over tar and gzip streams built in memory and checks what ends up on disk. A
 * stream goes in piece by piece through processTarData or processGzData, entries wait under staged
 * names, isFinished tells whether the archive's end was reached, and commit then puts the entries
 * in their places. Most tests leave these calls to extract or extractWhole, which give back an
 * Outcome, and compare its error and finished fields with a table of cases. The disk is compared
 * through snapshotTree, a map from relative path to "d" for a folder, "f:" plus content for a
 * file, or "l:" and more for a link.
 */
#include "files/archive/TarGzProcessor.h"

#include "files/FileSystem.h"
#include "files/staged/StagedFiles.h"
#include "files/tests/CheckSumFixture.h"
#include "files/tests/CommitCut.h"
#include "files/tests/TarExtraction.h"
#include "files/tests/TarFixture.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "platform/testsupport/TemporaryFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace orv::velmora::system::swdownload::utils;
using orv::test::BUFFER_SIZE;
using orv::test::entry;
using orv::test::extract;
using orv::test::extractWhole;
using orv::test::fileSystemOf;
using orv::test::Outcome;
using orv::test::readFile;
using orv::test::stagedNamesBelow;
using orv::test::tarEnd;
using orv::test::tarEntry;
using orv::test::TarEntryFields;
using orv::test::TemporaryDirectory;
using orv::test::TemporaryFileSystem;
using orv::test::writeOldTree;
namespace fs = std::filesystem;

// Drives the processor by hand instead of through extract, because the state between two pieces is
// what counts here: a header that arrives in parts must be kept until it is whole, and only then
// may its entry be opened.
TEST(TarGzProcessorTest, HeaderSplitAcrossTwoPieces)
{
    TemporaryDirectory tmp;
    const std::string first = tarEntry(TarEntryFields("a.txt", "first file"));
    const std::string archive = first + tarEntry(TarEntryFields("b.txt", std::string(700, 'b'))) + tarEnd();
    TarGzProcessor processor(tmp.getPath(), BUFFER_SIZE);
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    // The first entry takes 1024 bytes, a 512-byte header and ten bytes of data padded to a full
    // block. The cut therefore falls at 1324, 300 bytes into the header of b.txt.
    const uint32_t cut = static_cast<uint32_t>(first.size()) + 300;
    processor.processTarData(bytes, cut);
    // With 300 of 512 header bytes the name may already be there, but neither size nor checksum
    // can be relied on, so nothing of b.txt may exist yet, not even its staged copy.
    EXPECT_FALSE(fs::exists(tmp.file(StagedFiles::nameOf("b.txt", 0))));
    // 300 + 212 = 512, so this piece completes the header and holds no data byte. The staged copy
    // must appear from the header alone.
    processor.processTarData(bytes + cut, 212);
    EXPECT_TRUE(fs::exists(tmp.file(StagedFiles::nameOf("b.txt", 0))));
    processor.processTarData(bytes + cut + 212, static_cast<uint32_t>(archive.size()) - cut - 212);
    // isFinished speaks of the stream and commit of the disk: the end blocks have been read, yet
    // the files still carry their staged names until the next line.
    EXPECT_TRUE(processor.isFinished());
    processor.commit();
    EXPECT_EQ("first file", readFile(tmp.file("a.txt")));
    EXPECT_EQ(std::string(700, 'b'), readFile(tmp.file("b.txt")));
}

// Covers how single entries map to paths, and how later entries act on earlier ones in the same
// archive. The expected trees also list parent folders that no entry names, such as "x" for "x/y",
// since the processor has to make them itself.
TEST(TarGzProcessorTest, EntryRules)
{
    TarEntryFields prefixed("c", "in prefix");
    // A ustar header can split a long path over two fields. The processor has to join them with a
    // slash, so "a/b" and "c" become a/b/c.
    prefixed.prefix = "a/b";
    struct Case
    {
        const char* what;
        std::string archive;
        std::map<std::string, std::string> tree;
        // A case can have an empty error and still be unfinished: input that merely stops raises
        // nothing, and this flag is then the one sign that nothing was committed.
        bool finished;
        std::string error;
    };
    // The end of a tar archive is two zero blocks in a row, so a header between two single ones
    // leaves it open, and an entry after a proper end is ignored. In the truncated case, 1500
    // bytes hold the 512-byte header and 988 of the 2000 data bytes, which gives no error but also
    // no finish and an empty tree.
    const Case cases[] = {
        {"an empty file, then a file",
         tarEntry(TarEntryFields("empty")) + tarEntry(TarEntryFields("next", "data")) + tarEnd(),
         {{"empty", "f:"}, {"next", "f:data"}},
         true,
         ""},
        {"a directory without its final slash",
         tarEntry(entry("x/y", '5')) + tarEnd(),
         {{"x", "d"}, {"x/y", "d"}},
         true,
         ""},
        {"prefix and name",
         tarEntry(prefixed) + tarEnd(),
         {{"a", "d"}, {"a/b", "d"}, {"a/b/c", "f:in prefix"}},
         true,
         ""},
        {"leading slashes, backslashes and a leading dot",
         tarEntry(TarEntryFields("//abs/f", "1")) + tarEntry(TarEntryFields("w\\x", "2")) +
             tarEntry(TarEntryFields("./dot/f", "3")) + tarEnd(),
         {{"abs", "d"}, {"abs/f", "f:1"}, {"w", "d"}, {"w/x", "f:2"}, {"dot", "d"}, {"dot/f", "f:3"}},
         true,
         ""},
        // Not finished: nothing is put in place.
        {"one zero block, a header, one zero block",
         std::string(512, '\0') + tarEntry(TarEntryFields("f", "z")) + std::string(512, '\0'),
         {},
         false,
         ""},
        {"nothing after the end blocks",
         tarEntry(TarEntryFields("f", "1")) + tarEnd() + tarEntry(TarEntryFields("g")),
         {{"f", "f:1"}},
         true,
         ""},
        {"an anonymous entry creates nothing", tarEntry(TarEntryFields("")) + tarEnd(), {}, true, ""},
        {"a folder, then a file in its place",
         tarEntry(entry("x/", '5')) + tarEntry(TarEntryFields("x", "file")) + tarEnd(),
         {{"x", "f:file"}},
         true,
         ""},
        {"a file, then a file below it",
         tarEntry(TarEntryFields("x", "file")) + tarEntry(TarEntryFields("x/y", "below")) + tarEnd(),
         {},
         false,
         "failed to create directory"},
        // The folder opened for the first entry is not where the last one goes.
        {"a folder, a file in its place, then a file below it",
         tarEntry(entry("x/", '5')) + tarEntry(TarEntryFields("x", "file")) +
             tarEntry(TarEntryFields("x/y", "below")) + tarEnd(),
         {},
         false,
         "failed to create directory"},
        {"a truncated plain archive",
         tarEntry(TarEntryFields("f", std::string(2000, 'x'))).substr(0, 1500),
         {},
         false,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        // The folder "out" does not exist yet, so these cases also depend on the processor making
        // its own destination.
        const std::string dest = tmp.file("out");
        const Outcome outcome = extractWhole(c.archive, false, dest);
        EXPECT_EQ(c.error, outcome.error);
        EXPECT_EQ(c.finished, outcome.finished);
        EXPECT_EQ(c.tree, orv::test::snapshotTree(dest));
    }
}

// Separates three ways a compressed archive can stop: the gzip stream ends where the tar may end,
// it ends inside a tar entry, or the compressed bytes themselves run out. The first finishes, the
// second is an error, and the third is only unfinished, because more bytes could still come.
TEST(TarGzProcessorTest, GzipStreamEnds)
{
    const std::string files =
        tarEntry(TarEntryFields("f", "content")) + tarEntry(TarEntryFields("g", "more"));
    struct Case
    {
        const char* what;
        std::string stream;
        bool finished;
        std::string error;
    };
    const std::string complete = orv::test::gzip(files + tarEnd());
    std::string corrupt = complete;
    // Offset 20 lies behind the 10-byte gzip header, so the damage hits the deflate data and not a
    // header field.
    corrupt[20] = static_cast<char>(corrupt[20] ^ 0x55);
    corrupt[21] = static_cast<char>(corrupt[21] ^ 0x55);
    // Takes the bytes by value, so the stream handed in stays intact for the other cases. One
    // flipped bit is enough, since each use aims at a byte that zlib checks exactly.
    const auto flipped = [](std::string bytes, std::size_t at)
    {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    // Without the end blocks the gzip stream's end, its trailer included, is what ends the archive.
    const std::string unended = orv::test::gzip(files);
    // The same deflate data and trailer behind a header with every optional field: zlib writes a
    // bare 10-byte header.
    const std::string body = complete.substr(10);
    // Flag byte 0x1e is 2 + 4 + 8 + 16: header checksum, extra field, name and comment. After the
    // ten fixed bytes, "\x04\0" gives the extra field a length of 4, and "ab\0\0" fills it. The
    // length 16 is passed because the literal holds zero bytes, at which a plain C string would
    // end.
    std::string fullHeader("\x1f\x8b\x08\x1e\0\0\0\0\0\x03\x04\0ab\0\0", 16);
    fullHeader += std::string("name.tar\0a comment\0", 19);
    // The gzip header checksum is the low 16 bits of the CRC-32 over all header bytes before it,
    // so it must be taken after the name and comment are added and before the checksum itself is.
    const uLong headerCheck =
        crc32(0L, reinterpret_cast<const Bytef*>(fullHeader.data()), static_cast<uInt>(fullHeader.size()));
    // Copied before the checksum is appended, so both headers share the same bytes and differ in
    // one bit of the low checksum byte.
    std::string badHeaderCheck = fullHeader;
    fullHeader += static_cast<char>(headerCheck & 0xff);
    fullHeader += static_cast<char>((headerCheck >> 8) & 0xff);
    badHeaderCheck += static_cast<char>((headerCheck & 0xff) ^ 0x01);
    badHeaderCheck += static_cast<char>((headerCheck >> 8) & 0xff);
    // In files, f's header fills bytes 0 to 511, its data and padding 512 to 1023, and g's header
    // starts at 1024. A cut at 600 is thus past the seven bytes of "content" and in the padding,
    // and one at 1100 is 76 bytes into g's header. The last eight trailer bytes are CRC-32 and
    // length, so size - 8 damages the first and size - 4 the second. The zlib headers 0x7820 and
    // 0x881c are both multiples of 31, so they pass the header check and fail for the dictionary
    // and the window.
    const Case cases[] = {
        {"complete", complete, true, ""},
        {"ends between entries without the end blocks", orv::test::gzip(files), true, ""},
        {"bytes after the gzip stream are ignored", complete + "trailing garbage", true, ""},
        {"ends inside an entry's data", orv::test::gzip(files.substr(0, 1500)), false,
         "tar.gz stream ends inside a tar entry"},
        {"ends inside the padding", orv::test::gzip(files.substr(0, 600)), false,
         "tar.gz stream ends inside a tar entry"},
        {"ends inside a header", orv::test::gzip(files.substr(0, 1100)), false,
         "tar.gz stream ends inside a tar entry"},
        {"compressed bytes cut off", complete.substr(0, complete.size() / 2), false, ""},
        {"damaged compressed data", corrupt, false, "internal zlib error while processing data"},
        {"a zlib stream in place of gzip", orv::test::gzip(files + tarEnd(), 15), true, ""},
        {"a gzip header with an extra field, a name, a comment and its checksum", fullHeader + body, true,
         ""},
        {"a gzip header whose checksum is wrong", badHeaderCheck + body, false,
         "internal zlib error while processing data"},
        {"a gzip trailer whose checksum is wrong", flipped(unended, unended.size() - 8), false,
         "internal zlib error while processing data"},
        {"a gzip trailer whose length is wrong", flipped(unended, unended.size() - 4), false,
         "internal zlib error while processing data"},
        {"gzip's second byte wrong", flipped(complete, 1), false,
         "internal zlib error while processing data"},
        {"a zlib stream that asks for a preset dictionary",
         std::string("\x78\x20\0\0\0\1", 6) + orv::test::gzip(files + tarEnd(), -15), false,
         "internal zlib error while processing data"},
        {"a gzip header with an empty extra field",
         std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\0\0", 12) + body, true, ""},
        {"a zlib header with a window beyond 32 KiB",
         "\x88\x1c" + orv::test::gzip(files + tarEnd(), 15).substr(2), false,
         "internal zlib error while processing data"},
        {"an uncompressed archive", files + tarEnd(), false, "internal zlib error while processing data"},
    };
    for (const Case& c : cases)
    {
        // However the stream is cut, the gzip header included.
        for (const uint32_t piece : {1u, 7u, 1u << 20})
        {
            SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
            TemporaryDirectory tmp;
            const Outcome outcome = extract(c.stream, true, tmp.getPath(), [piece] { return piece; });
            EXPECT_EQ(c.error, outcome.error);
            EXPECT_EQ(c.finished, outcome.finished);
        }
    }
}

// Names and links from the medium never reach outside the destination.
TEST(TarGzProcessorTest, HostileArchivesStayInside)
{
    TarEntryFields hugeSize("huge");
    // A first byte of 0x80 marks a binary, big-endian size. The 1 stands four bytes from the end,
    // so the size is 256^4 = 2^32, one more than 32 bits can hold. Cut down to 32 bits it would
    // read as 0 and pass for an empty file.
    hugeSize.sizeField = std::string("\x80\0\0\0\0\0\0\x01\0\0\0\0", 12);
    TarEntryFields negativeSize("negative");
    // Twelve bytes of 0xFF are -1 in the same binary form, so the sign has to be judged before the
    // value is used as a length.
    negativeSize.sizeField = std::string(12, '\xFF');
    // The link itself is harmless, since its target "real" lies inside the destination. Writing
    // through it is refused all the same, so the rule does not depend on where a link leads.
    const std::string throughLink = tarEntry(entry("real", '5')) + tarEntry(entry("alias", '2', "real")) +
                                    tarEntry(TarEntryFields("alias/file", "through the link"));
    struct Case
    {
        const char* what;
        std::string archive;
        bool gz;
        std::string error;
        std::map<std::string, std::string> tree; // of the destination afterwards
    };
    // Messages quote the path after prefix and name are joined and backslashes turned into
    // slashes, which is why "a\x" style names are reported with a slash. The names that land
    // differ from a staged one by a single feature: one has no quotes, the other no number after
    // "staged-". DEST stands for the destination path, known only at run time.
    const Case cases[] = {
        {"traversal",
         tarEntry(TarEntryFields("../evil.txt", "x")) + tarEnd(),
         false,
         "tar entry leaves the output directory: ../evil.txt",
         {}},
        {"traversal inside the name",
         tarEntry(TarEntryFields("a/../../evil.txt", "x")) + tarEnd(),
         false,
         "tar entry leaves the output directory: a/../../evil.txt",
         {}},
        {"traversal in the prefix",
         []
         {
             TarEntryFields fields("evil.txt", "x");
             fields.prefix = "..";
             return tarEntry(fields) + tarEnd();
         }(),
         false,
         "tar entry leaves the output directory: ../evil.txt",
         {}},
        {"absolute name lands inside",
         tarEntry(TarEntryFields("/outside/sentinel", "x")) + tarEnd(),
         false,
         "",
         {{"outside", "d"}, {"outside/sentinel", "f:x"}}},
        {"link to /etc, then a file and a chmod through it",
         tarEntry(entry("etc", '2', "/etc")) + tarEntry(entry("etc", '5')) +
             tarEntry(TarEntryFields("etc/x", "x")),
         false,
         "failed to create link",
         {}},
        {"link leaving by ..",
         tarEntry(entry("up", '2', "../outside")) + tarEnd(),
         false,
         "failed to create link",
         {}},
        {"link, then a file through it",
         throughLink + tarEnd(),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        {"a folder, a link in its place, then a file through it",
         tarEntry(entry("alias/", '5')) + tarEntry(entry("alias", '2', "real")) +
             tarEntry(TarEntryFields("alias/file", "through the link")) + tarEnd(),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        {"link, then a folder through it",
         tarEntry(entry("alias", '2', "real")) + tarEntry(entry("alias/sub", '5')),
         false,
         "tar entry passes through a symbolic link: DEST/alias",
         {}},
        // A file of the form of a staged copy would be removed as its leftover by a later copy.
        {"a staged name",
         tarEntry(TarEntryFields("a/.\"x\".staged-0", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: a/.\"x\".staged-0",
         {}},
        {"a folder of a staged name",
         tarEntry(TarEntryFields(".\"x\".staged-12/y", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: .\"x\".staged-12/y",
         {}},
        {"a staged name after a backslash",
         tarEntry(TarEntryFields("a\\.\"x\".staged-0", "x")) + tarEnd(),
         false,
         "tar entry has the form of a staged copy: a/.\"x\".staged-0",
         {}},
        {"names like a staged one land",
         tarEntry(TarEntryFields(".x.staged-0", "x")) + tarEntry(TarEntryFields(".\"x\".staged-", "y")) +
             tarEnd(),
         false,
         "",
         {{".x.staged-0", "f:x"}, {".\"x\".staged-", "f:y"}}},
        {"size beyond 32 bits", tarEntry(hugeSize), false, "tar entry too large: huge", {}},
        {"negative size", tarEntry(negativeSize), false, "tar entry too large: negative", {}},
        {"truncated tar.gz",
         orv::test::gzip(tarEntry(TarEntryFields("f", std::string(3000, 'x'))).substr(0, 2000)),
         true,
         "tar.gz stream ends inside a tar entry",
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        tmp.write("outside/sentinel", "keep");
        const std::string dest = tmp.file("dest");
        const auto before = orv::test::snapshotTree(tmp.file("outside"));
        const unsigned outsideMode = orv::test::modeOf(tmp.file("outside"));
        // Pieces of 100 bytes do not divide the 512-byte block, so headers and data are split at
        // changing places here too.
        const Outcome outcome = extract(c.archive, c.gz, dest, [] { return 100u; });
        std::string expectedError = c.error;
        const std::size_t marker = expectedError.find("DEST");
        if (marker != std::string::npos)
        {
            expectedError.replace(marker, 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        // In this table an error and a finished archive exclude each other, so the flag is derived
        // from the error text and has no column of its own.
        EXPECT_EQ(c.error.empty(), outcome.finished);
        EXPECT_EQ(before, orv::test::snapshotTree(tmp.file("outside")));
        // snapshotTree shows a folder only as "d", so a chmod through a link would go unnoticed
        // without this separate look at the mode.
        EXPECT_EQ(outsideMode, orv::test::modeOf(tmp.file("outside")));
        // The destination is tmp/dest, so both "../evil.txt" and "a/../../evil.txt" would land
        // exactly here if they were followed.
        EXPECT_FALSE(fs::exists(tmp.file("evil.txt")));
        EXPECT_EQ(c.tree, orv::test::snapshotTree(dest));
    }
}

// Links already in the destination (left by an earlier release, or planted) are never
// followed: not to write, not to create, not to change a mode.
// An archive confined to a folder below the output directory (the unit's root, say) writes
// nothing outside it: every other entry is refused before anything of it is written, and the
// folders on the way are passed over, their modes untouched.
TEST(TarGzProcessorTest, AConfinedArchiveWritesOnlyInsideItsFolder)
{
    // Placed first in the case with etc/shadow, so that a valid entry has already been accepted
    // when the refused one arrives.
    const std::string inside = tarEntry(TarEntryFields("orv/var/fw/fw_v1.bin", "firmware"));
    // The folder is matched by whole path components: orv/var/fwx begins with the same characters
    // as orv/var/fw and is still outside. The folder's own name is refused for a file as well,
    // because that file would take the place of the folder itself.
    const struct
    {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"inside, with the folders on the way",
         tarEntry(entry("orv/", '5')) + tarEntry(entry("orv/var/", '5')) +
             tarEntry(entry("orv/var/fw/", '5')) + inside + tarEnd(),
         ""},
        {"a file of the unit", inside + tarEntry(TarEntryFields("etc/shadow", "x")) + tarEnd(),
         "tar entry outside its folder: etc/shadow"},
        {"an absolute name", tarEntry(TarEntryFields("/orv/etc/keys/k", "x")) + tarEnd(),
         "tar entry outside its folder: orv/etc/keys/k"},
        {"a neighbour folder", tarEntry(TarEntryFields("orv/var/fwx/f", "x")) + tarEnd(),
         "tar entry outside its folder: orv/var/fwx/f"},
        {"the folder itself as a file", tarEntry(TarEntryFields("orv/var/fw", "x")) + tarEnd(),
         "tar entry outside its folder: orv/var/fw"},
        {"a link out of the folder", tarEntry(entry("orv/var/fw/l", '2', "../../etc")) + tarEnd(),
         "failed to create link"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory root;
        root.write("etc/shadow", "kept");
        // Folders on the way get a mode set by hand, so that the checks below do not depend on the
        // umask, and a mode taken from an archive entry would show.
        ASSERT_EQ(0, ::chmod(root.file("etc").c_str(), 0700));
        fs::create_directories(root.file("orv/var"));
        ASSERT_EQ(0, ::chmod(root.file("orv").c_str(), 0700));
        std::string error;
        try
        {
            TarGzProcessor processor(root.getPath(), 4096);
            // Called before the first data, because entries are judged as they arrive. The leading
            // slash makes no difference: the path is taken below the output directory, not from
            // the root of the system.
            processor.confineTo("/orv/var/fw");
            processor.processTarData(reinterpret_cast<const uint8_t*>(c.archive.data()),
                                     static_cast<uint32_t>(c.archive.size()));
            // Not reached when processTarData throws. For the accepted case it is needed, since
            // until then the firmware file is not under its own name.
            processor.commit();
        }
        catch (const std::runtime_error& e)
        {
            error = e.what();
        }
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("kept", TemporaryDirectory::read(root.file("etc/shadow")));
        EXPECT_EQ(0700u, orv::test::modeOf(root.file("orv")));
        EXPECT_EQ(0700u, orv::test::modeOf(root.file("etc")));
        EXPECT_FALSE(fs::exists(root.file("orv/etc")));
        EXPECT_FALSE(fs::exists(root.file("orv/var/fwx")));
        if (c.error.empty())
        {
            EXPECT_EQ("firmware", TemporaryDirectory::read(root.file("orv/var/fw/fw_v1.bin")));
        }
    }
}

TEST(TarGzProcessorTest, LinksAlreadyInTheDestinationAreNotFollowed)
{
    struct Case
    {
        const char* what;
        std::string archive;
        std::string error;
        // Compared as a prefix: for a link "l:" is enough, as the target that follows is a
        // temporary path that changes with each run.
        std::string linkAfter; // what "dest/planted" is afterwards
    };
    const Case cases[] = {
        {"a file below the link", tarEntry(TarEntryFields("planted/file", "x")) + tarEnd(),
         "tar entry passes through a symbolic link: DEST/planted", "l:"},
        {"the link as a folder entry (chmod)", tarEntry(entry("planted", '5')) + tarEnd(),
         "tar entry passes through a symbolic link: DEST/planted", "l:"},
        {"a file in the link's place replaces the link",
         tarEntry(TarEntryFields("planted", "new")) + tarEnd(), "", "f:new"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        tmp.write("outside/sentinel", "keep");
        ::chmod(tmp.file("outside").c_str(), 0700);
        const std::string dest = tmp.file("dest");
        fs::create_directory(dest);
        // The link points to a real, writable folder, so following it would succeed and leave a
        // trace there instead of failing for some other reason.
        fs::create_directory_symlink(tmp.file("outside"), dest + "/planted");
        const Outcome outcome = extractWhole(c.archive, false, dest);
        std::string expectedError = c.error;
        if (expectedError.find("DEST") != std::string::npos)
        {
            expectedError.replace(expectedError.find("DEST"), 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        const std::map<std::string, std::string> outside = {{"sentinel", "f:keep"}};
        EXPECT_EQ(outside, orv::test::snapshotTree(tmp.file("outside")));
        EXPECT_EQ(0700u, orv::test::modeOf(tmp.file("outside")));
        // If the link were gone, the map would yield an empty string here, which matches neither
        // "l:" nor "f:new", so a vanished entry fails the check as well.
        const std::string planted = orv::test::snapshotTree(dest)["planted"];
        EXPECT_EQ(c.linkAfter, planted.substr(0, c.linkAfter.size()));
    }
}

TEST(TarGzProcessorTest, RefusesAnEmptyInflateWindow)
{
    TemporaryDirectory tmp;
    try
    {
        TarGzProcessor processor(tmp.getPath(), 0);
        // Reached only if the constructor accepts a buffer of 0 bytes. It has to refuse at once,
        // as inflate could not put out a single byte into such a buffer.
        ADD_FAILURE() << "constructed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ("initializing zlib failed", e.what());
    }
}

// An archive that fails or stops anywhere changes nothing of its destination: not the files it
// unpacked before, not a folder's mode, and no folder made for it stays.
TEST(TarGzProcessorTest, AnArchiveThatFailsMidwayLeavesTheDestinationAsItWas)
{
    // Brings one of each kind before the failure: a file, a folder entry that carries a mode, a
    // file of several blocks, a file in folders that have to be made, and a link. Each would leave
    // its own kind of trace if it were not undone.
    const std::string good = tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(entry("sub/", '5')) +
                             tarEntry(TarEntryFields("sub/d.txt", std::string(3000, 'd'))) +
                             tarEntry(TarEntryFields("new/deep/n.txt", "new n")) +
                             tarEntry(entry("new/link", '2', "deep/n.txt"));
    // Follows the bad entry in most cases, end blocks included. If the bad entry were skipped
    // instead of refused, the archive would finish and the test would fail.
    const std::string last = tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    struct Case
    {
        const char* what;
        std::string archive;
        bool gz;
        std::string error;
    };
    // The call to substr binds to the c.txt entry alone, not to the whole archive: its first 2000
    // bytes are the header and 1488 of 5000 data bytes. That stream is closed properly by gzip, so
    // the tar layer has to notice the missing rest.
    const Case cases[] = {
        {"an entry of the staged form", good + tarEntry(TarEntryFields(".\"x\".staged-0", "x")) + last, false,
         "tar entry has the form of a staged copy: .\"x\".staged-0"},
        {"an entry that leaves the folder",
         orv::test::gzip(good + tarEntry(TarEntryFields("../evil.txt", "x")) + last), true,
         "tar entry leaves the output directory: ../evil.txt"},
        {"a link that leaves the folder", good + tarEntry(entry("up", '2', "../outside")) + last, false,
         "failed to create link"},
        {"a file where a folder holds something", good + tarEntry(TarEntryFields("full", "x")) + last, false,
         "failed to open file for writing"},
        {"a file through a link of the archive", good + tarEntry(TarEntryFields("new/link/x", "x")) + last,
         false, "tar entry passes through a symbolic link: DEST/new/link"},
        {"a stream that ends inside an entry",
         orv::test::gzip(good + tarEntry(TarEntryFields("c.txt", std::string(5000, 'c'))).substr(0, 2000)),
         true, "tar.gz stream ends inside a tar entry"},
        // The caller ends so, without the archive's end, or at the user's abort.
        {"an archive without its end", good + tarEntry(TarEntryFields("c.txt", "new c")), false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTree(tmp, dest);
        const Outcome outcome = extract(c.archive, c.gz, dest, [] { return 700u; });
        std::string expectedError = c.error;
        if (expectedError.find("DEST") != std::string::npos)
        {
            expectedError.replace(expectedError.find("DEST"), 4, dest);
        }
        EXPECT_EQ(expectedError, outcome.error);
        EXPECT_FALSE(outcome.finished);
        EXPECT_EQ(before, orv::test::snapshotTree(dest));
        // The snapshot holds no modes, so the mode that the "sub/" entry could have changed is
        // checked on its own.
        EXPECT_EQ(0700u, orv::test::modeOf(dest + "/sub"));
    }
}

// A reset while an archive is unpacked (the process ends at once, half way through a file)
// leaves the destination's files as they were, beside them only leftovers of staged names; the
// redo removes them before it judges its room, so on a file system that holds the old tree and
// the new files once it unpacks the whole archive as an uncut extraction does.
TEST(TarGzProcessorTest, AResetMidExtractionLeavesOnlyLeftoversThatTheRedoRemoves)
{
    const std::string big = orv::test::makeContent(200000, 3);
    // A folder the archive brings, with a file, comes before the cut.
    const std::string archive =
        tarEntry(TarEntryFields("a.txt", "new a")) + tarEntry(TarEntryFields("fresh/f.txt", "new f")) +
        tarEntry(TarEntryFields("sub/d.txt", big)) + tarEntry(TarEntryFields("new/n.txt", "new n")) +
        tarEntry(TarEntryFields("c.txt", "new c")) + tarEnd();
    for (const bool gz : {false, true})
    {
        SCOPED_TRACE(gz ? "tar.gz" : "tar");
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        const auto before = writeOldTree(tmp, dest);
        const std::string stream = gz ? orv::test::gzip(archive) : archive;
        // The child stands for the process that the reset ends. Extraction has to run in a process
        // of its own, because only there can it stop without taking the test along.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            // Up to the middle of the big file's data: a.txt, fresh/f.txt and part of sub/d.txt
            // are written.
            const std::string head =
                gz ? stream.substr(0, stream.size() / 2) : archive.substr(0, 2 * 1024 + 100000);
            TarGzProcessor processor(dest, 4096);
            gz ? processor.processGzData(reinterpret_cast<const uint8_t*>(head.data()),
                                         static_cast<uint32_t>(head.size()))
               : processor.processTarData(reinterpret_cast<const uint8_t*>(head.data()),
                                          static_cast<uint32_t>(head.size()));
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        // A child that threw or crashed would also leave files behind, so a clean exit is required
        // before the state on disk means anything.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::size_t inStagedFolder = 0;
        std::size_t leftovers = 0;
        // Sorts what is on disk into three groups: paths that were there before must have their
        // old content, new files must have a staged step somewhere in their path, and new folders
        // are passed over because they hold no data of a target.
        for (const auto& [path, what] : orv::test::snapshotTree(dest))
        {
            const auto old = before.find(path);
            if (old != before.end())
            {
                EXPECT_EQ(old->second, what) << path;
            }
            else if (what != "d")
            {
                EXPECT_TRUE(StagedFiles::hasStagedStep(path)) << path;
                ++leftovers;
                // A leftover may be staged by its own name or by that of a folder above it. Only
                // files of the second kind are counted: their own name is plain, so isStagedName
                // is false for it although hasStagedStep is true for the path.
                inStagedFolder += StagedFiles::isStagedName(fs::path(path).filename().string()) ? 0 : 1;
            }
        }
        EXPECT_GT(leftovers, 0u);
        EXPECT_EQ(1u, inStagedFolder) << "fresh/f.txt, in the folder the archive brings, staged whole";

        uint64_t capacity = 0;
        for (const auto& entry : before)
        {
            // Takes the two characters of "f:" off again, so that only content bytes count.
            // Folders and links add nothing.
            capacity += entry.second.compare(0, 2, "f:") == 0 ? entry.second.size() - 2 : 0;
        }
        // The new files, and the list of what was staged, which stands from its first record on.
        capacity += 4 * 5 + big.size() + 4096;
        orv::common::logging::LogCapture log(4);
        const Outcome redo = extractWhole(stream, gz, dest, fileSystemOf(dest, capacity));
        EXPECT_EQ("", redo.error);
        EXPECT_TRUE(redo.finished);
        // Ending with the right files is not enough, since an extraction without room to stage can
        // succeed as well. The missing message shows that the leftovers were gone before the room
        // was measured.
        EXPECT_FALSE(log->contains("no room to stage"));
        auto expected = before;
        expected["a.txt"] = "f:new a";
        expected["c.txt"] = "f:new c";
        expected["sub/d.txt"] = "f:" + big;
        expected["new"] = "d";
        expected["new/n.txt"] = "f:new n";
        expected["fresh"] = "d";
        expected["fresh/f.txt"] = "f:new f";
        // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both maps, with 200000 bytes
        // of content, on a failure.
        EXPECT_TRUE(expected == orv::test::snapshotTree(dest));
    }
}

// A failed extraction leaves no folder it made, also where its list had gone to the disk (an
// archive of thousands of entries) and lay in the folders it made, and a place that was free
// stays free: a file entry that took the place of a folder the archive brought is no reason to
// leave that folder behind when the commit fails.
TEST(TarGzProcessorTest, AFailedExtractionLeavesNoFolderItMadeAndNoPlaceTaken)
{
    for (const bool confined : {false, true})
    {
        SCOPED_TRACE(confined ? "confined to its folder" : "in the output folder");
        TemporaryDirectory tmp;
        const std::string prefix = confined ? "inner/" : "";
        std::string archive;
        // 3000 entries of two blocks each make about 3 MB and as many records of staged files,
        // enough for the list to leave memory.
        for (int index = 0; index < 3000; ++index)
        {
            archive += tarEntry(TarEntryFields(prefix + "f" + std::to_string(index), "x"));
        }
        // The refusal comes with the very last entry, when everything before it is staged and
        // there is the most to clear away.
        archive += tarEntry(TarEntryFields(prefix + ".\"x\".staged-0", "x")) + tarEnd();
        {
            // Neither "made" nor "made/out" exists, so both are the processor's own work. The
            // block around it ends the processor's life before the disk is checked, so cleaning up
            // in its destructor counts too.
            TarGzProcessor processor(tmp.file("made/out"), BUFFER_SIZE,
                                     orv::common::logging::Logger("tar.gz.processor"));
            if (confined)
            {
                processor.confineTo("inner");
            }
            EXPECT_THROW(processor.processTarData(reinterpret_cast<const uint8_t*>(archive.data()),
                                                  static_cast<uint32_t>(archive.size())),
                         std::runtime_error);
        }
        // Asks for the topmost folder, not the output folder: all levels made on the way down have
        // to go.
        EXPECT_FALSE(fs::exists(tmp.file("made")));
    }

    TemporaryDirectory tmp;
    const std::string dest = tmp.file("dest");
    tmp.write("dest/z.txt", "old z");
    // Making a file immutable needs privileges and a file system that knows the flag, so the rest
    // is skipped where that fails, not counted as an error.
    if (!orv::test::setImmutable(dest + "/z.txt", true))
    {
        GTEST_SKIP() << "files cannot be made immutable here";
    }
    const auto before = orv::test::snapshotTree(dest);
    // The folder n/ is staged first, then the file n takes its place, and z.txt makes the commit
    // fail. Afterwards neither form of n may be left, as the name was free before.
    const Outcome outcome = extractWhole(tarEntry(entry("n/", '5')) + tarEntry(TarEntryFields("n", "new n")) +
                                             tarEntry(TarEntryFields("z.txt", "new z")) + tarEnd(),
                                         false, dest);
    // Cleared before the checks, since an immutable file could not be deleted along with the
    // temporary directory.
    orv::test::setImmutable(dest + "/z.txt", false);
    EXPECT_EQ("failed to put the archive's entries in place", outcome.error);
    EXPECT_TRUE(before == orv::test::snapshotTree(dest));
}

// The output folder is opened from "/" without following a link, with room to stage and
// without: one reached through a link is refused before anything is made, and the log says why.
TEST(TarGzProcessorTest, AnOutputFolderReachedThroughALinkIsRefusedBeforeAnythingIsMade)
{
    const std::string archive = tarEntry(TarEntryFields("f.txt", std::string(3000, 'f'))) +
                                tarEntry(TarEntryFields("sub/g.txt", "g")) + tarEnd();
    for (const bool room : {true, false})
    {
        // The link stands once in the middle of the path and once as its last step. A check of the
        // last step alone would let "alias/new" through.
        for (const char* below : {"alias/new", "alias"})
        {
            SCOPED_TRACE(std::string(room ? "with room, " : "without room, ") + below);
            TemporaryDirectory tmp;
            fs::create_directory(tmp.file("real"));
            fs::create_directory_symlink(tmp.file("real"), tmp.file("alias"));
            const std::string dest = tmp.file(below);
            orv::common::logging::LogCapture log(5);
            const Outcome outcome =
                room ? extractWhole(archive, false, dest)
                     : extractWhole(archive, false, dest, [](const std::string&) { return 1000u; });
            const std::string refusal = "cannot open the output directory " + dest + ": ";
            EXPECT_EQ(refusal, outcome.error.substr(0, refusal.size()));
            // Opening a link as a folder without following it can fail with either error,
            // depending on the flags used, so both texts are accepted.
            EXPECT_TRUE(log->contains(std::strerror(ENOTDIR)) || log->contains(std::strerror(ELOOP)));
            EXPECT_TRUE(orv::test::snapshotTree(tmp.file("real")).empty());
        }
    }
}

// A target that cannot be replaced when its turn comes (an immutable file) fails the commit after
// the archive was checked whole: the targets before it keep their old files, no folder made for
// the archive stays, and nothing staged is left.
TEST(TarGzProcessorTest, ATargetThatCannotBeReplacedPutsBackTheOnesBeforeIt)
{
    const std::string archive = tarEntry(TarEntryFields("a.txt", "new a")) +
                                tarEntry(TarEntryFields("b.txt", "new b")) +
                                tarEntry(TarEntryFields("new/n.txt", "new n")) + tarEnd();
    for (const bool gz : {false, true})
    {
        SCOPED_TRACE(gz ? "tar.gz" : "tar");
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        writeOldTree(tmp, dest);
        // Makes b.txt an existing target between a.txt and new/n.txt, so the commit has entries
        // both before and after the one that fails.
        tmp.write("dest/b.txt", "old b");
        const auto before = orv::test::snapshotTree(dest);
        const std::string held = dest + "/b.txt";
        if (!orv::test::setImmutable(held, true))
        {
            GTEST_SKIP() << "files cannot be made immutable here";
        }
        orv::common::logging::LogCapture log;
        const Outcome outcome = extractWhole(gz ? orv::test::gzip(archive) : archive, gz, dest);
        // Taken while b.txt is still immutable, so it shows what the failed commit itself left
        // behind.
        const auto after = orv::test::snapshotTree(dest);
        // The mark goes before anything can return, so the temporary folder can be removed.
        orv::test::setImmutable(held, false);
        EXPECT_EQ("failed to put the archive's entries in place", outcome.error);
        EXPECT_EQ(before, after);
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        // The error in the outcome is the same for any failed target, so the log has to name the
        // file and the reason. EPERM is what the system gives for replacing an immutable file.
        EXPECT_TRUE(log->contains("Could not put the checked copy of " + held +
                                  " in its place : " + std::strerror(EPERM)));
    }
}

// An extraction whose commit a reset cut short between two targets leaves a mix on the disk: the
// redo puts every target back before it unpacks, so it ends exact, and a folder given up after
// three such cuts keeps its old files, with no folder of the archive and nothing staged left.
TEST(TarGzProcessorTest, ACommitCutShortEndsAllOldOrIsRedoneExact)
{
    if (!orv::test::commitsCanBeCut())
    {
        GTEST_SKIP() << "this build carries no kill points";
    }
    // The first target the commit puts in place is a/z1.bin; e is an empty folder before.
    const std::vector<std::pair<std::string, std::string>> newFiles = {
        {"a/z1.bin", "new z1"}, {"a/z2.bin", "new z2"}, {"b.txt", "new b"},
        {"c/d.txt", "new d"},   {"new/n.txt", "new n"}, {"e", "new e"}};
    std::string archive;
    for (const auto& [name, content] : newFiles)
    {
        archive += tarEntry(TarEntryFields(name, content));
    }
    archive += tarEnd();
    struct Case
    {
        const char* what;
        // With more than one cut, the later extractions start on the mix left by the one before,
        // so the putting back is itself followed by another cut.
        int cuts;
        int hit; // the target after which each cut comes
        bool givenUp;
        bool naming = false; // the cut comes as the commit takes the names it adds, before any target
    };
    const Case cases[] = {
        {"one cut after the first target, redone", 1, 1, false},
        {"three cuts after the first target, given up", 3, 1, true},
        {"three cuts after the third target, given up", 3, 3, true},
        {"one cut once the new folder's place is taken, redone", 1, 5, false, true},
        {"three cuts once every name is taken, given up", 3, 6, true, true},
        {"one cut once the first old file has its second name, given up", 1, 1, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TemporaryDirectory tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/a/z1.bin", "old z1");
        tmp.write("dest/a/z2.bin", "old z2");
        tmp.write("dest/b.txt", "old b");
        tmp.write("dest/c/d.txt", "old d");
        tmp.write("dest/kept.txt", "old kept");
        fs::create_directories(dest + "/e");
        const auto before = orv::test::snapshotTree(dest);
        // 1 MiB is far more than these small files need, so the entries are staged and the commit
        // is the step that gets cut.
        const auto withRoom = fileSystemOf(dest, 1048576);
        for (int cut = 0; cut < c.cuts; ++cut)
        {
            const auto extract = [&] { extractWhole(archive, false, dest, withRoom); };
            // Two different points are cut: "staged.named" counts the names taken in preparation,
            // the other counts targets already put in place. In both, hit says at which count the
            // process ends.
            ASSERT_TRUE(c.naming ? orv::test::cutAt("staged.named", c.hit, extract)
                                 : orv::test::cutInCommit(c.hit, extract));
            // Proves the cut came where it was meant to. After a cut at a target, a/z1.bin is
            // already new because it goes first, while after a cut at the naming it must still be
            // old.
            EXPECT_EQ("f:" + (c.naming ? std::string("old z1") : newFiles[0].second),
                      orv::test::snapshotTree(dest).at("a/z1.bin"))
                << "the cut came inside the commit";
        }
        orv::common::logging::LogCapture log(3);
        // Starts from the old tree. When the folder is given up it stays that way, and after a
        // redo the new files are laid over it, so kept.txt is expected in both cases.
        auto expected = before;
        if (c.givenUp)
        {
            // Cleans up without any archive at hand, so the old files have to come back from what
            // the cut commits left on the disk alone.
            FileSystem::removeCutCopiesOfFolder(dest);
        }
        else
        {
            EXPECT_EQ("", extractWhole(archive, false, dest, withRoom).error);
            for (const auto& [name, content] : newFiles)
            {
                expected[name] = "f:" + content;
            }
            expected["new"] = "d";
        }
        EXPECT_EQ(expected, orv::test::snapshotTree(dest));
        EXPECT_EQ(std::vector<std::string>(), stagedNamesBelow(dest));
        // Required in both branches: a tree that is right by chance, without the cut being noticed
        // and undone, does not pass.
        EXPECT_TRUE(log->contains("Putting back the files a copy into " + dest + "/"));
    }
}

// A name from the medium that holds a line end stays inside its own log line: it cannot forge the
// line that says a target was put in place, with room to stage or without.
TEST(TarGzProcessorTest, AnEntryNameWithALineEndCannotForgeALogLine)
{
    const std::string forged = "TarGzProcessor: keep.txt put in place";
    // Written out as it is, this name would end its log line after "x" and start a new one that
    // reads like a message of the processor about keep.txt.
    const std::string name = "x\n" + forged;
    const std::string archive = tarEntry(TarEntryFields("a.txt", std::string(2000, 'a'))) +
                                tarEntry(TarEntryFields(name, "new x")) + tarEnd();
    for (const bool room : {true, false})
    {
        SCOPED_TRACE(room ? "with room" : "without room");
        TemporaryFileSystem tmp;
        const std::string dest = tmp.file("dest");
        tmp.write("dest/keep.txt", "old keep");
        tmp.write("dest/a.txt", std::string(40000, 'o')); // its room takes both entries in place
        orv::common::logging::LogCapture log(1);
        const Outcome outcome =
            extractWhole(archive, false, dest,
                         room ? FileSystem::FreeSpace(&FileSystem::freeSpace)
                              : FileSystem::FreeSpace([](const std::string&) { return 512u; }));
        ASSERT_EQ("", outcome.error);
        // The pass count proves which way was taken: one pass when the entries can be staged, two
        // when there is no room for that. Without it both rounds could run through the same code.
        EXPECT_EQ(room ? 1 : 2, outcome.passes);
        // Only the log text is escaped. On the disk the file keeps its name with the real line
        // end.
        EXPECT_EQ("new x", readFile(dest + "/" + name));
        EXPECT_EQ("old keep", readFile(dest + "/keep.txt"));
        for (const std::string& message : log->getMessages())
        {
            EXPECT_EQ(std::string::npos, message.find('\n')) << message;
            // The forged words may well stand inside a message, as part of the file's name. What
            // must not happen is a message that begins with them.
            EXPECT_NE(0u, message.find(forged)) << message;
        }
        // In the log the line end appears as a backslash and an n, so the true message stays whole
        // and can still be found.
        EXPECT_TRUE(log->contains("TarGzProcessor: " + dest + "/x\\n" + forged + " put in place"));
    }
}

// Helpers for bench/run.sh's file benchmarks, each timed there beside the reference tool:
//
//   karvex_files_bench generate DIR MiB      a tree of pseudo-random files with its hashes.txt
//   karvex_files_bench small DIR FILES [NAME_BYTES]
//                                            FILES small files (10 to 3,000 bytes) in 100
//                                            folders, with short names or with every file's
//                                            path below DIR NAME_BYTES long
//   karvex_files_bench extract ARCHIVE DEST  streaming extraction (".tar" or ".tar.gz"), synced
//                                            as the unit's extraction step syncs it
//   karvex_files_bench copy SRC DST TYPE     checked copy of SRC's hashes.txt folder (TYPE:
//                                            CheckReadData or CheckWrittenData), synced as the
//                                            unit's folder copy step syncs it
//   karvex_files_bench floor SRC DST [hash]  the floor of a row over the files below SRC: their
//                                            bytes written once into DST and synced once, and
//                                            (with hash) hashed once in memory; prints the
//                                            seconds of each part
//   karvex_files_bench inflate ARCHIVE       a gzip file inflated in memory, timed
#include "control/api/progress/SilentStatusTracker.h"
#include "files/FileSystem.h"
#include "files/PathUtils.h"
#include "files/archive/TarGzProcessor.h"
#include "files/checksum/CheckSumData.h"
#include "files/crypto/CryptoLib.h"
#include "platform/common/utils/FileUtils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <isa-l/igzip_lib.h>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
namespace cryptolib = orv::velmora::cryptolib;
using progress::SilentStatusTracker;

namespace
{

constexpr uint64_t MIB = 1048576;
constexpr uint64_t BLOCK = 524288;
constexpr uint32_t PIECE = 524288;

std::string hex(const cryptolib::ByteVector& digest)
{
    return cryptolib::toHexString(digest, false).substr(2);
}

std::vector<std::string> blockSums(const std::vector<uint8_t>& data)
{
    std::vector<std::string> sums;
    for (uint64_t done = 0; done < data.size(); done += BLOCK)
    {
        sums.push_back(
            hex(*cryptolib::hashData(0, data.data() + done, std::min<uint64_t>(BLOCK, data.size() - done))));
    }
    return sums;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pseudo-random bytes, about half compressible.
std::vector<uint8_t> randomData(std::mt19937_64& random, uint64_t size)
{
    std::vector<uint8_t> data(size);
    for (uint64_t i = 0; i < size; i += 8)
    {
        uint64_t word = random() & 0x0f0f0f0f0f0f0f0full;
        std::memcpy(data.data() + i, &word, std::min<uint64_t>(8, size - i));
    }
    return data;
}

// Mostly large files, with a tail of small ones in many folders.
void generate(const std::string& dir, uint64_t mib)
{
    std::mt19937_64 random(42);
    std::string list;
    const auto add = [&](const std::string& name, uint64_t size)
    {
        const std::vector<uint8_t> data = randomData(random, size);
        const std::string path = dir + "/" + name;
        orv::common::utils::mkdir(path.substr(0, path.rfind('/')));
        writeFile(path, data);
        list += "FileName = \"" + name + "\"\nFileSize = \"" + std::to_string(size) + "\"\n";
        for (const std::string& sum : blockSums(data))
        {
            list += "CheckSum = \"" + sum + "\"\n";
        }
        list += "\n";
    };
    const uint64_t small = mib * MIB / 10;
    uint64_t done = 0;
    for (int index = 0; done < small; ++index)
    {
        const uint64_t size = 1000 + (random() % 20000);
        add("small/" + std::to_string(index % 40) + "/f" + std::to_string(index) + ".dat", size);
        done += size;
    }
    for (int index = 0; done < mib * MIB; ++index)
    {
        const uint64_t size = std::min<uint64_t>(MIB + random() % (3 * MIB), mib * MIB - done);
        add("large/image" + std::to_string(index) + ".bin", size);
        done += size;
    }
    writeFile(dir + "/hashes.txt", std::vector<uint8_t>(list.begin(), list.end()));
}

// Many small entries, where the cost of each entry rather than of each byte shows: FILES of 10
// to 3,000 bytes spread over 10 folders of 10 folders each. With nameBytes, every file's path
// below dir is that long. A ustar header holds a step of at most 100 bytes in its name field and
// up to 155 bytes of folders in its prefix, and a folder's own entry needs its last step in the
// name field: so the leaf is 100 bytes and each of the two folders half of the rest (for 250
// bytes: 74 + 1 + 74 + 1 + 100). Without nameBytes, names are short.
void generateSmall(const std::string& dir, uint64_t files, uint64_t nameBytes)
{
    constexpr uint64_t FANOUT = 10;
    constexpr uint64_t LEAF_BYTES = 100;
    constexpr uint64_t PREFIX_BYTES = 155;
    constexpr uint64_t MIN_FOLDER_BYTES = 8;
    constexpr uint64_t MIN_NAME_BYTES = 2 * (MIN_FOLDER_BYTES + 1) + LEAF_BYTES;
    constexpr uint64_t MAX_NAME_BYTES = PREFIX_BYTES + 1 + LEAF_BYTES;
    if (nameBytes != 0 && (nameBytes < MIN_NAME_BYTES || nameBytes > MAX_NAME_BYTES))
    {
        throw std::runtime_error("small: a name length of " + std::to_string(nameBytes) +
                                 " bytes is outside " + std::to_string(MIN_NAME_BYTES) + " to " +
                                 std::to_string(MAX_NAME_BYTES));
    }
    const uint64_t folderBytes = nameBytes == 0 ? 0 : nameBytes - LEAF_BYTES - 2;
    const auto named = [nameBytes](std::string name, uint64_t bytes)
    {
        if (nameBytes != 0)
        {
            name += '-';
            name.append(bytes - name.size(), 'x');
        }
        return name;
    };
    std::vector<std::string> folders;
    for (uint64_t outer = 0; outer < FANOUT; ++outer)
    {
        for (uint64_t inner = 0; inner < FANOUT; ++inner)
        {
            folders.push_back(named("d" + std::to_string(outer), folderBytes / 2) + "/" +
                              named("e" + std::to_string(inner), folderBytes - folderBytes / 2));
            orv::common::utils::mkdir(dir + "/" + folders.back());
        }
    }
    std::mt19937_64 random(7);
    for (uint64_t index = 0; index < files; ++index)
    {
        const uint64_t size = 10 + random() % 2991;
        writeFile(dir + "/" + folders[index % folders.size()] + "/" +
                      named("f" + std::to_string(index), LEAF_BYTES),
                  randomData(random, size));
    }
}

void extract(const std::string& archive, const std::string& dest)
{
    const bool gz = utils::isTarGzFile(archive);
    utils::TarGzProcessor processor(dest, PIECE);
    std::FILE* pFile = std::fopen(archive.c_str(), "rb");
    if (pFile == nullptr)
    {
        throw std::runtime_error("cannot open " + archive);
    }
    std::vector<uint8_t> piece(PIECE);
    bool placed = false;
    // Without room to stage, commit asks for the whole archive once more.
    for (int pass = 0; pass < 2 && !placed; ++pass)
    {
        std::rewind(pFile);
        std::size_t count;
        while ((count = std::fread(piece.data(), 1, piece.size(), pFile)) > 0)
        {
            const auto size = static_cast<uint32_t>(count);
            gz ? processor.processGzData(piece.data(), size) : processor.processTarData(piece.data(), size);
        }
        // As the unit's extraction step: the commit puts the entries' bytes on the disk before any
        // takes its target's place, and everything is synced once they are in place.
        if (!processor.isFinished())
        {
            break;
        }
        placed = processor.commit();
    }
    std::fclose(pFile);
    ::sync();
    if (!placed)
    {
        throw std::runtime_error(processor.isFinished() ? "archive not put in place"
                                                        : "end of stream not reached");
    }
}

void copy(const std::string& src, std::string dst, const std::string& type)
{
    const std::vector<uint8_t> list = readFile(src + "/hashes.txt");
    // The list is protected like the files: its record's type is the default of its entries.
    const checksum::CheckSumData record(std::to_string(list.size()), blockSums(list), std::to_string(BLOCK),
                                        type, "");
    SilentStatusTracker tracker;
    if (!utils::FileSystem::copyHashDir(src, dst, record, tracker, false))
    {
        throw std::runtime_error("copy failed");
    }
    // As the unit's folder copy step, which makes its files durable before its result is written.
    ::sync();
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What no checked copy or extraction of the files below src can go below: each file's bytes
// written once into a new file below dst (made with its folders), then one sync; and, with hash,
// every byte hashed once more in memory (read from the page cache, which the source is in). A
// small file is written from memory with one call (read ahead, untimed), a larger one copied inside
// the kernel, the cheapest copy the system has (cp's too); each file is made in its folder's open
// descriptor. Each part is timed alone and printed ("write_sync SECONDS", "hash SECONDS"), so a row
// can say which of the two bounds it.
void floorRun(const std::string& src, const std::string& dst, bool hash)
{
    namespace fs = std::filesystem;
    constexpr uint64_t SMALL = 65536;
    struct File
    {
        fs::path m_Folder;
        std::string m_Leaf;
        std::vector<uint8_t> m_Data; // a small file's bytes
    };
    std::vector<File> files;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::recursive_directory_iterator(src))
    {
        const fs::path relative = fs::relative(entry.path(), src);
        if (entry.is_directory())
        {
            folders.push_back(relative);
        }
        else if (entry.is_regular_file())
        {
            files.push_back({relative.parent_path(), relative.filename().string(), {}});
            if (entry.file_size() <= SMALL)
            {
                files.back().m_Data = readFile(entry.path().string());
            }
        }
    }
    std::vector<uint8_t> buffer(4 * MIB);
    const auto written = std::chrono::steady_clock::now();
    fs::create_directories(dst);
    for (const fs::path& folder : folders)
    {
        fs::create_directories(fs::path(dst) / folder);
    }
    int into = -1;
    fs::path intoPath;
    for (const File& file : files)
    {
        if (into < 0 || file.m_Folder != intoPath)
        {
            if (into >= 0)
            {
                ::close(into);
            }
            intoPath = file.m_Folder;
            into = ::open((fs::path(dst) / intoPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        const int out = ::openat(into, file.m_Leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0)
        {
            throw std::runtime_error("cannot create " +
                                     (fs::path(dst) / file.m_Folder / file.m_Leaf).string());
        }
        ssize_t count = 0;
        if (!file.m_Data.empty() || fs::file_size(fs::path(src) / file.m_Folder / file.m_Leaf) == 0)
        {
            count = ::write(out, file.m_Data.data(), file.m_Data.size());
        }
        else
        {
            const int in =
                ::open((fs::path(src) / file.m_Folder / file.m_Leaf).c_str(), O_RDONLY | O_CLOEXEC);
            while (in >= 0 && (count = ::copy_file_range(in, nullptr, out, nullptr, 16 * MIB, 0)) > 0)
            {
            }
            count = in < 0 ? -1 : count;
            ::close(in);
        }
        ::close(out);
        if (count < 0)
        {
            throw std::runtime_error("cannot write " +
                                     (fs::path(dst) / file.m_Folder / file.m_Leaf).string());
        }
    }
    if (into >= 0)
    {
        ::close(into);
    }
    ::sync();
    std::printf("write_sync %.6f\n", secondsSince(written));
    if (hash)
    {
        const auto hashed = std::chrono::steady_clock::now();
        for (const File& file : files)
        {
            const int in =
                ::open((fs::path(src) / file.m_Folder / file.m_Leaf).c_str(), O_RDONLY | O_CLOEXEC);
            cryptolib::Sha1Handle sha1;
            ssize_t count;
            while (in >= 0 && (count = ::read(in, buffer.data(), buffer.size())) > 0)
            {
                sha1 = cryptolib::updateSha1(std::move(sha1), buffer.data(), static_cast<std::size_t>(count));
            }
            ::close(in);
            cryptolib::finalizeSha1(std::move(sha1));
        }
        std::printf("hash %.6f\n", secondsSince(hashed));
    }
}

// Inflates the gzip file archive in memory with the extraction's inflater, its output thrown
// away: what a .tar.gz costs beyond its .tar. Prints "inflate SECONDS".
void inflateRun(const std::string& archive)
{
    const std::vector<uint8_t> input = readFile(archive);
    std::vector<uint8_t> output(4 * MIB);
    const auto start = std::chrono::steady_clock::now();
    auto pState = std::make_unique<inflate_state>();
    ::isal_inflate_init(pState.get());
    pState->crc_flag = ISAL_GZIP;
    pState->next_in = const_cast<uint8_t*>(input.data());
    pState->avail_in = static_cast<uint32_t>(input.size());
    while (pState->block_state != ISAL_BLOCK_FINISH)
    {
        pState->next_out = output.data();
        pState->avail_out = static_cast<uint32_t>(output.size());
        if (::isal_inflate(pState.get()) != ISAL_DECOMP_OK ||
            (pState->avail_out == output.size() && pState->block_state != ISAL_BLOCK_FINISH))
        {
            throw std::runtime_error("cannot inflate " + archive);
        }
    }
    std::printf("inflate %.6f\n", secondsSince(start));
}

} // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    try
    {
        if (command == "generate" && argc == 4)
        {
            generate(argv[2], std::strtoull(argv[3], nullptr, 10));
        }
        else if (command == "small" && (argc == 4 || argc == 5))
        {
            generateSmall(argv[2], std::strtoull(argv[3], nullptr, 10),
                          argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 0);
        }
        else if (command == "extract" && argc == 4)
        {
            extract(argv[2], argv[3]);
        }
        else if (command == "copy" && argc == 5)
        {
            copy(argv[2], argv[3], argv[4]);
        }
        else if (command == "inflate" && argc == 3)
        {
            inflateRun(argv[2]);
        }
        else if (command == "floor" && (argc == 4 || (argc == 5 && std::string(argv[4]) == "hash")))
        {
            floorRun(argv[2], argv[3], argc == 5);
        }
        else
        {
            std::fprintf(stderr,
                         "usage: %s generate DIR MiB | small DIR FILES [NAME_BYTES] | extract ARCHIVE DEST"
                         " | copy SRC DST TYPE | floor SRC DST [hash] | inflate ARCHIVE\n",
                         argv[0]);
            return 2;
        }
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

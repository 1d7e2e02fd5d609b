// Reading and checking a large file with CheckReadData, timed beside sha1sum of the same
// file in the same run. Prints the ratios; the reader's own cost over the hashing is the
// number to watch.
//
//   karvex_checked_read_bench [MiB] [directory]     (defaults: 256, $TMPDIR or /tmp)
#include "control/api/progress/ProgressRange.h"
#include "control/api/progress/SilentStatusTracker.h"
#include "files/checksum/CheckSumFileStream.h"
#include "files/checksum/CheckedFileReader.h"
#include "files/crypto/CryptoLib.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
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

// Times the checked reader against two references over one file: the sha1sum program, and plain
// in-process hashing of the same number of bytes. main writes a file of pseudo-random bytes while
// collecting a digest for each block, warms the page cache with it, and then runs the four
// contenders in turn for several rounds, keeping each one's best time. The record returned by
// writeFile must match the file's bytes, because both reader runs are checked against it. Failures
// travel as exceptions to main, which removes the file and returns 1.
constexpr uint64_t MIB = 1048576;
// Must stay a multiple of 8, since writeFile fills a block in 8-byte words, and a divisor of
// WINDOW, since hashRun steps through its buffer block by block.
constexpr uint64_t BLOCK = 524288;
constexpr uint64_t WINDOW = 4 * MIB;
constexpr int ROUNDS = 7;

// Wall time of one run, in seconds.
double timed(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

std::string hex(const cryptolib::ByteVector& digest)
{
    // Drops the first two characters of the string, so the record holds what follows them; substr
    // would throw on a string shorter than two.
    return cryptolib::toHexString(digest, false).substr(2);
}

// Writes the file and returns its record.
checksum::CheckSumData writeFile(const std::string& path, uint64_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The fixed seed gives the same file content in every run, so results of separate runs
    // compare.
    std::mt19937_64 random(42);
    std::vector<uint8_t> block(BLOCK);
    std::vector<std::string> sums;
    for (uint64_t done = 0; done < size; done += BLOCK)
    {
        for (std::size_t i = 0; i < block.size(); i += 8)
        {
            const uint64_t word = random();
            std::copy(reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 8,
                      block.begin() + i);
        }
        const std::size_t length = static_cast<std::size_t>(std::min<uint64_t>(BLOCK, size - done));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(length));
        // Hashes exactly the bytes just written, so the digests stand in file order: 256 MiB gives
        // 512 of them.
        sums.push_back(hex(*cryptolib::hashData(0, block.data(), length)));
    }
    // Closing flushes what the stream still buffers, so the check below also sees a write that
    // fails this late.
    out.close();
    if (!out)
    {
        throw std::runtime_error("cannot write " + path);
    }
    return checksum::CheckSumData(std::to_string(size), sums, std::to_string(BLOCK), "CheckReadData", "");
}

void runQuiet(const std::string& command)
{
    // The time of such a command includes starting the shell and the program. Its error output
    // stays visible.
    if (std::system((command + " > /dev/null").c_str()) != 0)
    {
        throw std::runtime_error("failed: " + command);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256) * MIB;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const std::string dir = argc > 2 ? argv[2] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    const std::string path = dir + "/karvex-checked-read-" + std::to_string(::getpid()) + ".bin";
    try
    {
        const checksum::CheckSumData record = writeFile(path, size);
        SilentStatusTracker tracker;
        runQuiet("cat '" + path + "'"); // into the page cache, for every contender alike

        const auto sha1sumRun = [&] { runQuiet("sha1sum '" + path + "'"); };
        const auto preCheckRun = [&]
        {
            // Building and destroying the reader is the whole run: nothing is read from it, so
            // this times the check made on construction.
            checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(path), record,
                                               tracker, progress::ProgressRange(0.0, 1.0), false);
        };
        const auto readThroughRun = [&]
        {
            checksum::CheckedFileReader reader(std::make_unique<checksum::CheckSumFileStream>(path), record,
                                               tracker, progress::ProgressRange(0.0, 1.0), false);
            uint64_t delivered = 0;
            // read takes the wanted size in got and leaves the delivered size there. The addition
            // runs after the body, so the starting MIB is not counted, and a delivery of 0 ends
            // the loop.
            for (uint64_t got = MIB; got > 0; delivered += got)
            {
                got = MIB;
                reader.read(got);
            }
            if (delivered != size)
            {
                throw std::runtime_error("short read");
            }
        };
        // The hashing the reader cannot avoid: the same blocks of a window-sized buffer.
        std::vector<uint8_t> window(WINDOW, 0x5a);
        const auto hashRun = [&]
        {
            for (uint64_t done = 0; done < size; done += BLOCK)
            {
                // The offset wraps after eight blocks: the ninth has done = 4194304 and starts at
                // 0 again.
                cryptolib::hashData(0, window.data() + done % WINDOW, std::min<uint64_t>(BLOCK, size - done));
            }
        };
        // Rounds interleave the contenders, so that a change of the machine's load hits all
        // of them alike; the best time of each counts.
        double sha1sum = 1e30, preCheck = 1e30, readThrough = 1e30, hashOnly = 1e30;
        for (int round = 0; round < ROUNDS; ++round)
        {
            sha1sum = std::min(sha1sum, timed(sha1sumRun));
            hashOnly = std::min(hashOnly, timed(hashRun));
            preCheck = std::min(preCheck, timed(preCheckRun));
            readThrough = std::min(readThrough, timed(readThroughRun));
        }
        std::remove(path.c_str());

        const double mib = static_cast<double>(size) / MIB;
        std::printf("checked read of %.0f MiB, blocks of %llu, best of %d (page cache warm)\n", mib,
                    static_cast<unsigned long long>(BLOCK), ROUNDS);
        std::printf("  sha1sum                    %7.3f s  %7.1f MiB/s\n", sha1sum, mib / sha1sum);
        std::printf("  hashing alone              %7.3f s  %7.1f MiB/s\n", hashOnly, mib / hashOnly);
        std::printf("  reader pre-check (1 pass)  %7.3f s  %7.1f MiB/s\n", preCheck, mib / preCheck);
        std::printf("  reader read-through (2)    %7.3f s  %7.1f MiB/s\n", readThrough, mib / readThrough);
        std::printf("ratio pre-check / sha1sum:            %.3f\n", preCheck / sha1sum);
        std::printf("ratio read-through / (2 x sha1sum):   %.3f\n", readThrough / (2 * sha1sum));
        // With hashing at 0.50 s, a pre-check of 0.55 s prints +10.0 %. The read-through is held
        // against twice the hashing, so 1.05 s prints +5.0 %.
        std::printf("reader overhead over hashing:         %+.1f %% (pre-check), %+.1f %% (read-through)  "
                    "[goal < 10 %%]\n",
                    (preCheck / hashOnly - 1) * 100, (readThrough / (2 * hashOnly) - 1) * 100);
    }
    catch (const std::exception& e)
    {
        // Also clears away a file that was only partly written.
        std::remove(path.c_str());
        std::fprintf(stderr, "karvex_checked_read_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

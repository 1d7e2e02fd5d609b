// Loads a release description of many sections into the lookup model twice: with names
// matched regardless of letter case, as release detection reads it, and with exact names
// as the reference, both timed in the same run. Prints the seconds and their ratio.
//
//   karvex_ini_bench [SECTIONS]   (default 20000)
#include "foundation/ini/IniMap.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
// Best of five loads, in seconds.
double bestLoad(const std::string& path, bool caseSensitive)
{
    double best = 0;
    for (int run = 0; run < 5; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        const orv::common::ini::IniMap map(path, caseSensitive);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (run == 0 || took.count() < best)
        {
            best = took.count();
        }
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    const long sections = argc > 1 ? std::atol(argv[1]) : 20000;
    char path[] = "/tmp/karvex-ini-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || sections <= 0)
    {
        std::fprintf(stderr, "usage: karvex_ini_bench [SECTIONS]\n");
        return 2;
    }
    ::close(fd);
    {
        std::ofstream out(path, std::ios::binary);
        out << "[common]\nVariant = 1\nRegion = Europe\n";
        for (long i = 1; i <= sections; ++i)
        {
            out << "[Module_Software_Part_" << i << "]\nName = \"Module" << i << "\"\nVersion = \"1.0." << i
                << "\"\nDevice = cpuplus\nFileName = \"module" << i << ".bin\"\n";
        }
    }
    const double folded = bestLoad(path, false);
    const double exact = bestLoad(path, true);
    ::unlink(path);
    std::printf("%-40s %8s\n", "", "seconds");
    std::printf("%-40s %8.3f\n", "names regardless of case", folded);
    std::printf("%-40s %8.3f\n", "exact names (reference)", exact);
    std::printf("ratio regardless of case / exact:  %.2f\n", folded / exact);
    return 0;
}

// Replays a fuzz target's corpus as an ordinary test, then feeds it seeded random
// inputs and mutations of the corpus, so the target runs under any compiler.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

// The fuzz target linked with this main defines it; C linkage keeps the name unmangled, so the two
// match.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
std::vector<uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void runOne(const std::vector<uint8_t>& input)
{
    // A copy of exactly the input's size, so reads past the end are caught by the sanitizers.
    std::vector<uint8_t> exact(input);
    // An empty input goes in as a null pointer with size 0, so a target must not touch data before
    // it looks at size.
    LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}
} // namespace

// Loads the whole corpus into memory first, since the mutation rounds below pick their starting
// inputs from it by index.
int main(int argc, char** argv)
{
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i)
    {
        std::filesystem::path root(argv[i]);
        if (std::filesystem::is_regular_file(root))
        {
            corpus.push_back(readFile(root));
            continue;
        }
        if (!std::filesystem::is_directory(root))
        {
            // A path that is neither a regular file nor a folder is reported and skipped; with no
            // corpus at all the random rounds still run.
            std::fprintf(stderr, "no corpus at %s\n", argv[i]);
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        {
            if (entry.is_regular_file())
            {
                corpus.push_back(readFile(entry.path()));
            }
        }
    }
    for (const auto& input : corpus)
    {
        runOne(input);
    }

    const char* roundsText = std::getenv("KARVEX_FUZZ_ROUNDS");
    // Text that does not start with a number gives 0 from atoi, as does "0": the corpus is
    // replayed and nothing is generated.
    const int rounds = roundsText ? std::atoi(roundsText) : 2000;
    // The fixed seed gives the same sequence of numbers in each run.
    std::mt19937 random(12345);
    for (int round = 0; round < rounds; ++round)
    {
        std::vector<uint8_t> input;
        // With a corpus, rounds 0, 4, 8 and so on take fresh random bytes and the others mutate:
        // of 2000 rounds, 500 are random and 1500 mutated.
        if (!corpus.empty() && (round % 4) != 0)
        {
            input = corpus[random() % corpus.size()];
            const int edits = 1 + static_cast<int>(random() % 8);
            for (int e = 0; e < edits; ++e)
            {
                const unsigned kind = random() % 4;
                if (kind == 0 && !input.empty())
                {
                    input[random() % input.size()] = static_cast<uint8_t>(random());
                }
                else if (kind == 1 && !input.empty())
                {
                    // Cuts the tail off: the new size is below the old one, so 10 bytes become 0
                    // to 9. An input cut to nothing can only grow again by the insertion below.
                    input.resize(random() % input.size());
                }
                else if (kind == 2)
                {
                    input.insert(input.begin() + (input.empty() ? 0 : random() % input.size()),
                                 static_cast<uint8_t>(random()));
                }
                else if (!input.empty())
                {
                    // Flips exactly one bit of one byte.
                    input[random() % input.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
                }
            }
        }
        else
        {
            input.resize(random() % 512);
            for (auto& byte : input)
            {
                byte = static_cast<uint8_t>(random());
            }
        }
        runOne(input);
    }
    std::printf("replayed %zu corpus inputs and %d generated inputs\n", corpus.size(), rounds);
    return 0;
}

// Runs release detection over a medium made of the input: its pieces, cut at lines "----",
// become the descriptions of the medium folder and of its sub-folders "1", "2" and "a".
// Whatever the descriptions say, detection must end, and a detected release must list names.
#include "metainfo/MetaInfoConfiguration.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/testsupport/HardwareFacts.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using orv::velmora::common::test::HardwareFacts;
using orv::velmora::system::swdownload::metainfo::MetaInfoConfiguration;

namespace
{

// The medium folder comes first because the constructor creates folders in this order, and a
// sub-folder needs its parent.
const char* const FOLDERS[] = {"", "/1", "/2", "/a"};
const size_t FOLDER_COUNT = sizeof(FOLDERS) / sizeof(FOLDERS[0]);

// Owns the folders on disk for the whole process; each input only replaces the description files
// inside them.
class Medium
{
public:
    Medium()
    {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        // The process id keeps fuzzers running in parallel out of each other's folders.
        m_Root = std::string(base) + "/karvex-detect-fuzz-" + std::to_string(getpid());
        for (const char* folder : FOLDERS)
        {
            mkdir((m_Root + folder).c_str(), 0700);
        }
    }
    ~Medium()
    {
        // Runs backwards so sub-folders go before their parent; rmdir only removes empty folders,
        // hence the unlink first. Testing before the decrement ends the loop at 0 without wrapping
        // the unsigned index.
        for (size_t i = FOLDER_COUNT; i-- > 0;)
        {
            unlink(file(i).c_str());
            rmdir((m_Root + FOLDERS[i]).c_str());
        }
    }

    const std::string& root() const { return m_Root; }
    std::string file(size_t i) const { return m_Root + FOLDERS[i] + "/metainfo2.txt"; }

    // For example, "x\n----\ny" puts "x\n" into the medium folder and "y" into "/1". Pieces after
    // the fourth are dropped.
    void lay(const std::string& text) const
    {
        std::vector<std::string> pieces(1);
        for (size_t at = 0; at < text.size();)
        {
            const size_t newline = text.find('\n', at);
            const size_t next = newline == std::string::npos ? text.size() : newline + 1;
            // The newline is part of the match, so a final "----" without one stays content.
            if (text.compare(at, next - at, "----\n") == 0)
            {
                pieces.emplace_back();
            }
            else
            {
                pieces.back().append(text, at, next - at);
            }
            at = next;
        }
        for (size_t i = 0; i < FOLDER_COUNT; ++i)
        {
            if (i < pieces.size())
            {
                std::ofstream(file(i), std::ios::binary | std::ios::trunc) << pieces[i];
            }
            else
            {
                // Removes what an earlier input left here; otherwise the result would depend on
                // more than the current input.
                unlink(file(i).c_str());
            }
        }
    }

private:
    std::string m_Root;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::common::logging::LogCapture quiet(6);
    static const HardwareFacts facts(0, 1, 1);
    static const Medium medium;

    medium.lay(std::string(reinterpret_cast<const char*>(data), size));
    // The parity of the input size picks the flag, so both settings get exercised.
    const MetaInfoConfiguration configuration(1, medium.root(), size % 2 == 0, facts.getHandle());
    const std::vector<std::string> names = configuration.getReleaseList();
    // Aborts when the two sides agree: a detected release without names, or names without a
    // detected release.
    if ((configuration.getMetaInfoError() == MetaInfoConfiguration::DETECTED) == names.empty())
    {
        std::abort();
    }
    for (const std::string& name : names)
    {
        if (configuration.getReleaseSequence(name).empty())
        {
            std::abort();
        }
        // The result is ignored, but an exception would leave the function uncaught and end the
        // run.
        configuration.getReleaseInfo(name);
    }
    return 0;
}

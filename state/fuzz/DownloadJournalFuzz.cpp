// Reads arbitrary bytes as journal text: no input may crash the reader or make it loop.
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/DownloadJournal.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Faulty lines are logged by design; keep the replay quiet.
    static const orv::common::logging::LogCapture quiet(6);
    orv::velmora::system::swdownload::DownloadJournal journal("");
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    journal.readText(text);
    journal.getDownloadResult("cpuplus", "app%2");
    return 0;
}

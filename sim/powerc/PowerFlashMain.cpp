// karvex-powerc-flash: updates a power controller's firmware as the service does.
// What it does and every switch: HELP below (karvex-powerc-flash --help).
#include "bus/ICommunicationClient.h"
#include "control/api/progress/IDownloadStatusTracker.h"
#include "devices/local/PowerDevice.h"
#include "files/checksum/CheckSumData.h"
#include "foundation/ThreadControl.h"
#include "sim/standin/StandInMain.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

using orv::velmora::system::swdownload::device::PowerDevice;
using orv::velmora::system::swdownload::utils::ThreadControl;

namespace
{
// What --help prints.
const char* const HELP = R"(Updates a power controller's firmware as the service does.

  karvex-powerc-flash URL FILE

Connects to the event-bus manager at URL as "ZURU", creates the power controller device
"powerc" (which reads the controller's version) and flashes the S-record FILE into the
controller with a record of the file's size and no checksums. Prints the progress in steps of 10 and "update done,
restart mode set"; exit 1 with the error when the device cannot be made or the update fails.
)";

// Given to flash() in run() to thin the updates it reports to about one line for every ten
// percent.
class PrintingTracker : public orv::velmora::system::swdownload::progress::IDownloadStatusTracker
{
public:
    // Prints once percent reaches m_Next, then moves m_Next to the next multiple of ten above it:
    // 37.2 prints "progress 37" and sets 40, so steps jumped over are not made up for. A fall back
    // to 0 prints nothing and leaves m_Next as it is.
    void updateProgress(double percent) override
    {
        if (percent >= m_Next)
        {
            std::printf("progress %.0f\n", percent);
            // Flushed so that a reader at the other end of a pipe sees each step as it happens.
            std::fflush(stdout);
            m_Next = static_cast<int>(percent) / 10 * 10 + 10;
        }
    }
    void finish(int) override {}
    std::string getModuleName() override { return "powerc"; }
    bool isAborted() override { return false; }

private:
    double m_Next = 10;
};

int run(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: karvex-powerc-flash URL FILE\n");
        return 2;
    }
    // Must come before the device is made: its constructor already reads the controller's version
    // over this connection.
    orv::communication::ICommunicationClient::getInstance()->connect("ZURU", argv[1], false);
    PowerDevice device("powerc");
    std::printf("version read\n");
    PrintingTracker tracker;
    // No checksums, but the file's size: the device takes exactly its record's bytes.
    struct stat info = {};
    // The size is needed for the record, so a file that cannot be examined ends the run before
    // flash() is called.
    if (::stat(argv[2], &info) != 0)
    {
        throw std::runtime_error(std::string("cannot read ") + argv[2] + ": " + std::strerror(errno));
    }
    orv::velmora::system::swdownload::checksum::CheckSumData record;
    record.setFileSize(static_cast<uint64_t>(info.st_size));
    device.flash(argv[2], "", record, tracker);
    // A return from flash() without this flag still exits with 0; the missing line is then the one
    // sign of it.
    if ((ThreadControl::getFlags() & ThreadControl::FLAG_RESTART_MODE) != 0)
    {
        std::printf("update done, restart mode set\n");
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-powerc-flash", HELP, run, argc, argv);
}

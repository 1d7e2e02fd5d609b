// karvex-mostsim: MOST devices on the ring, as the download manager meets them.
// What it does and every switch: HELP below (karvex-mostsim --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "devices/most/api/MostMessages.h"
#include "sim/most/MostSimDevice.h"
#include "sim/most/MostSimRing.h"
#include "sim/most/MostSimSequencer.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace orv::communication;
using namespace orv::sim::most;

namespace
{
// What --help prints.
const char* const HELP = R"(MOST devices on the ring, as the download manager meets them.

  karvex-mostsim URL DEVICE... [--vanish-after N] [--offline-on-vanish] [--bad-block N]
                 [--never-reboot]

DEVICE is ID:NAME:MODULE[:HWINDEX] (ID decimal or 0x hexadecimal): one device with one
application module. Connects to the event-bus manager at URL as "MOSTSIM", puts the devices
on the ring, prints "karvex-mostsim ready", lets each describe itself once and report normal
operation (the manager must
be up already), then follows the manager's commands until SIGTERM or SIGINT, printing a line per
device that described itself. The switches act on the first device:
  --vanish-after N      fall silent after N blocks
  --offline-on-vanish   report the ring offline on falling silent
  --bad-block N         block request N (from 0) names a file never opened
  --never-reboot        asked to start its application, reboot and never return
)";

int usage()
{
    std::fprintf(stderr, "usage: karvex-mostsim URL ID:NAME:MODULE[:HWINDEX]... [--vanish-after N] "
                         "[--offline-on-vanish] [--bad-block N] [--never-reboot]\n");
    return 2;
}

// The whole text as a number, decimal or 0x hexadecimal, within [0, max].
long long number(const std::string& text, long long max)
{
    const long long value = orv::sim::standin::parseNumber(text);
    if (value < 0 || value > max)
    {
        throw std::invalid_argument(text);
    }
    return value;
}

MostSimDeviceDescription parseDevice(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos)
        {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() < 3 || parts.size() > 4 || parts[1].empty() || parts[2].empty())
    {
        throw std::invalid_argument(text);
    }
    MostSimDeviceDescription description;
    description.deviceId = static_cast<uint16_t>(number(parts[0], 0xFFE));
    description.name = parts[1];
    const uint8_t hardwareIndex = parts.size() == 4 ? static_cast<uint8_t>(number(parts[3], 0xFF)) : 0;
    description.modules = {orv::velmora::system::swdownload::device::most::MostSwInfo(
        orv::carcom::mostswdl::CSwdMOSTString(parts[2].c_str()), hardwareIndex, 0, 1)};
    return description;
}

int run(int argc, char** argv)
{
    if (argc < 3)
    {
        return usage();
    }
    const std::string url = argv[1];
    std::vector<MostSimDeviceDescription> descriptions;
    MostSimFaults faults;
    try
    {
        for (int i = 2; i < argc; ++i)
        {
            const std::string argument = argv[i];
            const bool hasValue = i + 1 < argc;
            if (argument == "--vanish-after" && hasValue)
            {
                faults.vanishAfterBlocks = static_cast<int>(number(argv[++i], 1000000));
            }
            else if (argument == "--bad-block" && hasValue)
            {
                faults.badBlockRequest = static_cast<int>(number(argv[++i], 1000000));
            }
            else if (argument == "--offline-on-vanish")
            {
                faults.ringOfflineOnVanish = true;
            }
            else if (argument == "--never-reboot")
            {
                faults.neverReboots = true;
            }
            else if (argument.rfind("--", 0) != 0)
            {
                descriptions.push_back(parseDevice(argument));
            }
            else
            {
                return usage();
            }
        }
    }
    catch (const std::invalid_argument&)
    {
        return usage();
    }
    if (descriptions.empty())
    {
        return usage();
    }

    // Signals are taken by sigwait below, in no other thread.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect("MOSTSIM", url.c_str(), false);
    MostSimRing ring(client, serializer);
    std::vector<MostSimDevice*> devices;
    std::vector<std::unique_ptr<MostSimSequencer>> sequencers;
    for (const MostSimDeviceDescription& description : descriptions)
    {
        MostSimDevice& device = ring.addDevice(description);
        sequencers.push_back(
            std::make_unique<MostSimSequencer>(device, devices.empty() ? faults : MostSimFaults()));
        devices.push_back(&device);
    }
    std::printf("karvex-mostsim ready\n");
    std::fflush(stdout);
    // Once only: start the program after the manager. Off the main thread, so that a stop
    // signal is taken at once.
    std::thread describer(
        [&devices]
        {
            // Joining the ring, the first device reports its mode before it describes itself:
            // that answers the mode request the manager sent at its start, before the ring
            // listened, which it would otherwise wait out. Unregistered, the device is refused.
            if (!devices.empty())
            {
                devices.front()->reportDownloadStatus(
                    orv::carcom::mostswdl::MostDownloadState::NORMAL_OPERATION);
            }
            for (MostSimDevice* pDevice : devices)
            {
                // Registered, the device reports its mode, as a device does after its start: the
                // manager then counts it ready for an update.
                if (pDevice->describe() &&
                    pDevice->reportDownloadStatus(orv::carcom::mostswdl::MostDownloadState::NORMAL_OPERATION))
                {
                    std::printf("karvex-mostsim described %s\n", pDevice->getDescription().name.c_str());
                    std::fflush(stdout);
                }
            }
        });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    for (MostSimDevice* pDevice : devices)
    {
        pDevice->cancelRequests();
    }
    describer.join();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-mostsim", HELP, run, argc, argv);
}

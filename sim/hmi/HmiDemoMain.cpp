// karvex-hmidemo: the service's side of two HMI interfaces for the stand-in HMI's demonstration.
// What it does and every switch: HELP below (karvex-hmidemo --help).
#include "bus/CommunicationClient.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"
#include "hmi/runtime/testsupport/RecordingProviders.h"
#include "sim/standin/StandInMain.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;

namespace
{
// What --help prints.
const char* const HELP = R"(The service's side of two HMI interfaces for the stand-in HMI's demonstration
(sim/hmi/demo.sh, a test of the build): providers of ZuruSelection and ZuruProgress for
instance 0 that answer getMedia with media 3 and 4, setMedium with a release and a popup,
and the popup's answer with the trigger panel's summary value. It shows karvex-hmi's
commands against recording providers, without the service and the rest of the unit.

  karvex-hmidemo URL

Prints "karvex-hmidemo ready" once its providers are subscribed, then one line per request
received, and runs until SIGTERM or SIGINT.
)";

// Makes a new heap string for each call, so no two messages share a text.
SharedString text(const std::string& value)
{
    return SharedString(new std::string(value));
}

// Answers are sent from inside the providers' actions, so after the set-up the main thread only
// waits for a signal. The listeners send towards the HMI, and the providers receive from it.
int run(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: karvex-hmidemo URL\n");
        return 2;
    }
    // This comes before the connection because sigwait needs the signals blocked, and threads
    // created later inherit the mask of the thread that creates them.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    orv::communication::CommunicationClient::getInstance()->connect("ZURU", argv[1], false);

    const swdlselection::DSIZuruSelectionListener selectionListener(0);
    const swdlprogress::DSIZuruProgressListener progressListener(0);
    // Both providers record into this one log, and both actions read it.
    CallLog log;
    RecordingZuruSelection selection(log, "karvex-hmidemo:");
    RecordingZuruProgress progress(log, "karvex-hmidemo:");
    // The action captures the log and the listeners by reference, so these are declared before the
    // providers and outlive them.
    selection.setAction(
        [&](const std::string& operation)
        {
            // The newest log entry is taken as the request being handled, which relies on the
            // provider recording a call before it runs the action. The flush lets a reader on a
            // pipe see the line at once.
            std::printf("%s\n", log.getCalls().back().c_str());
            std::fflush(stdout);
            if (operation == "getMedia")
            {
                selectionListener.getMedia(
                    IntList(new std::vector<int>{swdlselection::DSIZuruSelection::MEDIUM_USB_FS,
                                                 swdlselection::DSIZuruSelection::MEDIUM_SD_1}));
            }
            else if (operation == "setMedium")
            {
                selectionListener.setMedium(swdlselection::DSIZuruSelection::RELEASERESULT_OK,
                                            text("demo release"),
                                            StringList(new std::vector<SharedString>{text("R1")}));
                // A request on the selection interface thus also causes a message on the progress
                // interface: the HMI gets the release first and then the popup to answer.
                progressListener.indicatePopUp(1, text("cpuplus:app"), 0, 5, 0, text("a demo popup"));
            }
        });
    progress.setAction(
        [&](const std::string& operation)
        {
            std::printf("%s\n", log.getCalls().back().c_str());
            std::fflush(stdout);
            if (operation == "handleUserSelection")
            {
                // This closes the demonstration's chain: setMedium brings the popup, and its
                // answer brings the panel value, marked valid.
                progressListener.updateTriggerPanel(swdlprogress::DSIZuruProgress::TRIGGER_TRIGGER_SUMMARY,
                                                    base::ATTRVALIDFLAG_VALID);
            }
        });
    // Registration follows setAction, so no request can reach a provider that has no action yet.
    selection.registerAtProxy();
    progress.registerAtProxy();
    // Printed only after both registrations, so a script may wait for this line before it starts
    // the HMI.
    std::printf("karvex-hmidemo ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-hmidemo", HELP, run, argc, argv);
}

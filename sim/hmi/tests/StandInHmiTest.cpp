// The stand-in HMI and the service's runtime exchanging every request and every message of
// the interfaces through the real bus manager: the service's side is this process's bus
// client over native messages, the stand-in a client of its own over TCP, as the unit's HMI.
#include "sim/hmi/StandInHmi.h"

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/runtime/media/DSIMediaBaseListener.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoListener.h"
#include "hmi/runtime/swdllogging/DSIZuruLoggingListener.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"
#include "hmi/runtime/testsupport/RecordingProviders.h"
#include "hmi/runtime/testsupport/Samples.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;
using orv::sim::busmgr::testsupport::BusManagerProcess;
using orv::sim::hmi::HmiMessage;
using orv::sim::hmi::PopupAnswer;
using orv::sim::hmi::StandInHmi;
using orv::test::ChildProgram;

namespace
{
// One manager for the test program, and the service's bus client installed as the process's
// (the runtime reaches it only through ICommunicationClient), ended before the manager.
class BusWorld : public ::testing::Environment
{
public:
    // The order matters: the channel directory is there before the manager and the client start. A
    // fatal failure in a gtest environment's SetUp keeps the tests from running, so none of them
    // meets a half-built world.
    void SetUp() override
    {
        m_pChannels = std::make_unique<orv::qnx::testsupport::ScopedChannelDirectory>();
        m_pManager = std::make_unique<BusManagerProcess>();
        m_pClient = std::make_unique<orv::communication::CommunicationClient>(
            orv::communication::OrvEventSerializer::getInstance());
        ASSERT_TRUE(orv::communication::ICommunicationClient::setInstance(m_pClient.get()));
        m_pClient->connect("ZURU", m_pManager->getQnxUrl().c_str(), false);
        // Kept in a static because the tests are not members of the environment. It is empty until
        // SetUp has run, so it may be read in a test body but not in a static initialiser.
        s_TcpUrl = m_pManager->getTcpUrl();
    }
    // Takes things down in the reverse order of SetUp: the client goes while its manager still
    // runs, and the channel directory goes last, after both of its users.
    void TearDown() override
    {
        m_pClient.reset();
        m_pManager.reset();
        m_pChannels.reset();
    }
    static std::string s_TcpUrl;

private:
    std::unique_ptr<orv::qnx::testsupport::ScopedChannelDirectory> m_pChannels;
    std::unique_ptr<BusManagerProcess> m_pManager;
    std::unique_ptr<orv::communication::CommunicationClient> m_pClient;
};
// The string is defined ahead of the registration below. gtest takes ownership of the registered
// environment and deletes it, so the pointer kept there must not be deleted here.
std::string BusWorld::s_TcpUrl;
::testing::Environment* const s_pWorld = ::testing::AddGlobalTestEnvironment(new BusWorld);

struct Exchange
{
    std::string name;
    std::vector<std::string> fields;
};

// Builds the argument list as the call log writes it: {"1", "2"} gives "1, 2". An empty list gives
// an empty text, so a request without parameters is expected as "name()".
std::string joined(const std::vector<std::string>& texts)
{
    std::string text;
    for (const std::string& t : texts)
    {
        text += (text.empty() ? "" : ", ") + t;
    }
    return text;
}

// Calls the sender with the sample value of each of its parameters; their texts.
template <class Listener, class... P>
std::vector<std::string> sendSamples(const Listener& listener, void (Listener::*send)(P...) const)
{
    (listener.*send)(sampleValue<std::decay_t<P>>()...);
    // The texts come from the same parameter list as the values just sent, so they agree by
    // position. The decay drops const and reference, so a parameter taken as const T& uses the
    // sample of T.
    return sampleTexts<std::decay_t<P>...>();
}

// Sends every message of the listener's table with sample values and checks that the
// stand-in reads each back, in order, with the same texts.
// clang-format off
#define HMI_SEND(id, name, ...) sent.push_back({#name, sendSamples(listener, &Listener::name)});
#define HMI_SEND_ATTRIBUTE(id, name, type)                                                                   \
    sent.push_back({#name, sendSamples(listener, &Listener::update##name)});
#define HMI_CHECK_MESSAGES(LISTENER, PREFIX)                                                                 \
    {                                                                                                        \
        using Listener = LISTENER;                                                                           \
        const Listener listener(0);                                                                          \
        const size_t before = hmi.getMessages().size();                                                      \
        std::vector<Exchange> sent;                                                                          \
        PREFIX##_RESPONSES(HMI_SEND)                                                                         \
        PREFIX##_INFORMATIONS(HMI_SEND)                                                                      \
        PREFIX##_ATTRIBUTES(HMI_SEND_ATTRIBUTE)                                                              \
        checkReceived(hmi, before, sent);                                                                    \
    }
// clang-format on

void checkReceived(StandInHmi& hmi, size_t before, const std::vector<Exchange>& sent)
{
    // Waits for the total, not for the number of new messages: with 10 there before and 5 sent it
    // waits for 15, and the loop then reads indexes 10 to 14. It has to be an ASSERT, since after
    // a timeout those indexes would lie past the end.
    ASSERT_TRUE(hmi.waitForMessages(before + sent.size()));
    // One copy is taken for the whole comparison, so messages arriving meanwhile cannot disturb
    // the loop. Anything beyond the expected ones is not looked at.
    const std::vector<HmiMessage> received = hmi.getMessages();
    for (size_t i = 0; i < sent.size(); ++i)
    {
        const HmiMessage& message = received[before + i];
        // These checks do not stop at the first difference, so one run shows each message that
        // differs, with its printed line.
        EXPECT_EQ(sent[i].name, message.name) << message.line();
        EXPECT_EQ(sent[i].fields, message.fields) << message.line();
    }
}

// Sends every request of the table from the stand-in with sample arguments and checks that
// the recording provider got each, in order, with the same texts.
// clang-format off
#define HMI_REQUEST(id, name, ...)                                                                           \
    hmi.send(KEY, #name, sampleTexts<__VA_ARGS__>());                                                        \
    expected.push_back(std::string(#name) + "(" + joined(sampleTexts<__VA_ARGS__>()) + ")");
// Needs hmi in scope, and KEY, log and expected are the names HMI_REQUEST uses. The log is
// declared before the provider that writes to it, so it outlives it. The provider is registered
// before the first request is sent; a request sent earlier would have nobody to take it. Comparing
// whole lists checks order and arguments together. The ASSERT expands in the test body, so a
// timeout here ends the test.
#define HMI_CHECK_REQUESTS(PROVIDER, PREFIX, KEY_TEXT)                                                       \
    {                                                                                                        \
        const char* const KEY = KEY_TEXT;                                                                    \
        CallLog log;                                                                                         \
        PROVIDER provider(log);                                                                              \
        provider.registerAtProxy();                                                                          \
        std::vector<std::string> expected;                                                                   \
        PREFIX##_REQUESTS(HMI_REQUEST)                                                                       \
        ASSERT_TRUE(log.waitForCount(expected.size()));                                                      \
        EXPECT_EQ(expected, log.getCalls());                                                                 \
    }
// clang-format on

SharedString text(const std::string& value)
{
    // Puts a heap copy into the pointer type the listeners take for texts; the SharedString owns
    // it from here on.
    return SharedString(new std::string(value));
}
} // namespace

TEST(StandInHmiTest, EveryRequestOfEveryInterfaceReachesTheProvider)
{
    StandInHmi hmi(BusWorld::s_TcpUrl);
    HMI_CHECK_REQUESTS(RecordingZuruSelection, ZURUSELECTION, "selection")
    HMI_CHECK_REQUESTS(RecordingZuruProgress, ZURUPROGRESS, "progress")
    HMI_CHECK_REQUESTS(RecordingZuruDeviceInfo, ZURUDEVICEINFO, "deviceinfo")
    HMI_CHECK_REQUESTS(RecordingZuruLogging, ZURULOGGING, "logging")
}

TEST(StandInHmiTest, EveryMessageOfEveryInterfaceReachesTheStandIn)
{
    StandInHmi hmi(BusWorld::s_TcpUrl);
    HMI_CHECK_MESSAGES(swdlselection::DSIZuruSelectionListener, ZURUSELECTION)
    HMI_CHECK_MESSAGES(swdlprogress::DSIZuruProgressListener, ZURUPROGRESS)
    HMI_CHECK_MESSAGES(swdldeviceinfo::DSIZuruDeviceInfoListener, ZURUDEVICEINFO)
    HMI_CHECK_MESSAGES(swdllogging::DSIZuruLoggingListener, ZURULOGGING)
    HMI_CHECK_MESSAGES(media::DSIMediaBaseListener, MEDIABASE)
    EXPECT_EQ("-7", hmi.getAttribute("selection", "UnitType"));
}

// The provider's action plays the service: it refuses one request, answers another with an
// attribute, and leaves the rest to be logged without an answer.
TEST(StandInHmiTest, AttributeRequestsARefusedRequestAndAnAnswerAwaited)
{
    StandInHmi hmi(BusWorld::s_TcpUrl);
    CallLog log;
    RecordingZuruProgress progress(log);
    const swdlprogress::DSIZuruProgressListener listener(0);
    // The action gets the operation's name and runs for each call the provider takes. It captures
    // the listener by reference, so the listener has to live as long as the provider is called.
    progress.setAction(
        [&](const std::string& operation)
        {
            if (operation == "getProgressDetails")
            {
                throw base::NotSupportedException();
            }
            if (operation == "updateTriggerPanel")
            {
                // The constant arrives as the text "2", which is what the test waits for. The
                // second argument is not part of the value waited for.
                listener.updateTriggerPanel(swdlprogress::DSIZuruProgress::TRIGGER_TRIGGER_SUMMARY, 1);
            }
        });
    progress.registerAtProxy();

    // A text argument is passed bare and logged in quotes: x here becomes getProgressDetails("x")
    // in the list below.
    hmi.send("progress", "getProgressDetails", {"x"});
    const std::optional<HmiMessage> refusal = hmi.expect("progress", "exception");
    // Has to be fatal, because the next line dereferences the optional, which is empty if no
    // refusal came.
    ASSERT_TRUE(refusal);
    EXPECT_EQ((std::vector<std::string>{"8305", "\"Not supported exception\"", "1000"}), refusal->fields);

    // The list holds attribute ids and is served in the order given: 3 calls updateTriggerPanel
    // and 1 calls updateGeneralProgress, as the log shows. The first is answered by the action,
    // the second is just logged.
    hmi.send("progress", "HMI_UPDATE_DATA", {"[3, 1]"});
    EXPECT_TRUE(hmi.waitForAttribute("progress", "TriggerPanel", "2"));
    // The attribute's arrival proves that the first update was handled, not the second, so the
    // third call is waited for before the log is compared.
    ASSERT_TRUE(log.waitForCount(3));
    EXPECT_EQ((std::vector<std::string>{"getProgressDetails(\"x\")", "updateTriggerPanel()",
                                        "updateGeneralProgress()"}),
              log.getCalls());
    // All three are turned down by an exception in the caller: a name the interface does not have,
    // two arguments for a request that takes three (id, text and answer in the tests below), and a
    // request the media interface does not have.
    EXPECT_THROW(hmi.send("progress", "noSuchRequest"), std::invalid_argument);
    EXPECT_THROW(hmi.send("progress", "handleUserSelection", {"1", "x"}), std::invalid_argument);
    EXPECT_THROW(hmi.send("media", "updateParentalML", {"1"}), std::invalid_argument);
}

// The first half checks that the script goes before the rule, the second that a popup the script
// does not expect gets an error and no answer.
TEST(StandInHmiTest, PopupsAreAnsweredByTheScriptThenByTheRule)
{
    StandInHmi hmi(BusWorld::s_TcpUrl);
    CallLog log;
    RecordingZuruProgress progress(log);
    progress.registerAtProxy();
    const swdlprogress::DSIZuruProgressListener listener(0);
    hmi.setPopupScript({{"\"cpuplus:app\"", 8}, {"", 2}});
    // Set before any popup is sent, yet it must not touch the first two: an answer of 32 to popup
    // 1 or 2 would mean the rule had overtaken the script.
    hmi.answerPopupsWith(32);

    listener.indicatePopUp(1, text("cpuplus:app"), 0, 5, 0, text("flash failed"));
    listener.indicatePopUp(2, text("powerc:boot"), 0, 5, 0, text("no answer"));
    listener.indicatePopUp(3, text("sdars:fw"), 0, 5, 0, text("again"));
    // The answers come back over the bus, so the log is compared once all three are there.
    ASSERT_TRUE(log.waitForCount(3));
    EXPECT_TRUE(hmi.waitForPopupScript());
    EXPECT_EQ((std::vector<std::string>{"handleUserSelection(1, \"cpuplus:app\", 8)",
                                        "handleUserSelection(2, \"powerc:boot\", 2)",
                                        "handleUserSelection(3, \"sdars:fw\", 32)"}),
              log.getCalls());
    EXPECT_TRUE(hmi.getPopupErrors().empty());

    // The only entry does not match the popup sent next. The rule is cleared as well, since the 32
    // from above could otherwise still answer it and hide the mismatch.
    hmi.setPopupScript({{"bluetooth", 4}});
    hmi.clearPopupRule();
    // Empties the log of the three earlier answers, so that a call found in it below can only
    // belong to popup 4.
    log.clear();
    listener.indicatePopUp(4, text("cpuplus:app"), 0, 5, 0, text("unexpected"));
    listener.indicateDismissPopUp(4, text("cpuplus:app"));
    ASSERT_TRUE(hmi.expect("progress", "indicateDismissPopUp"));
    // The test is about an answer that must not come. Without this step, one still on its way
    // would be overlooked and the empty log would prove nothing.
    ASSERT_TRUE(hmi.sync());
    EXPECT_TRUE(log.getCalls().empty());
    // Fatal, so that the element read on the next line is known to exist. The error names the text
    // the script was waiting for, not the popup that came.
    ASSERT_EQ(1u, hmi.getPopupErrors().size());
    EXPECT_NE(std::string::npos, hmi.getPopupErrors()[0].find("bluetooth"));
}

// The program as the simulated unit runs it: commands, a popup script, a wait for a value.
TEST(StandInHmiTest, TheProgramRunsItsCommandsAndAnswersPopupsFromItsScript)
{
    // Both providers write to one log, so the final check also shows the order of calls across the
    // two interfaces. It is declared first because both refer to it.
    CallLog log;
    RecordingZuruSelection selection(log);
    RecordingZuruProgress progress(log);
    const swdlselection::DSIZuruSelectionListener selectionListener(0);
    const swdlprogress::DSIZuruProgressListener progressListener(0);
    // The program's one selection request, setMedium, sets off the whole chain: response, popup,
    // the program's answer, attribute. Each step is caused by the one before, which is why the
    // printed lines can be compared in a fixed order.
    selection.setAction(
        [&](const std::string&)
        {
            // The empty last argument is printed as null in the response line expected below.
            selectionListener.setMedium(1, text("release 1"), {});
            progressListener.indicatePopUp(7, text("cpuplus:app"), 0, 5, 0, text("failed"));
        });
    // The only progress request that comes is the answer to the popup, so TriggerPanel becomes 1
    // after that answer and the program's last command cannot finish before it.
    progress.setAction([&](const std::string&) { progressListener.updateTriggerPanel(1, 1); });
    // Both providers are registered before the program starts, as it sends its request as soon as
    // it is ready.
    selection.registerAtProxy();
    progress.registerAtProxy();
    orv::test::TemporaryDirectory directory;
    // In the file the answer comes before the text, the other way round from setPopupScript, and a
    // line starting with # is a comment.
    const std::string script = directory.write("popups.txt", "# the one popup\n8 cpuplus:app\n");

    // Each command is a single argument with its words inside, and the commands run in the order
    // given.
    ChildProgram hmi(ChildProgram::builtProgram("sim/hmi/karvex-hmi"),
                     {"--popups", script, BusWorld::s_TcpUrl, "send selection setMedium 4",
                      "expect selection setMedium", "popups", "wait progress TriggerPanel 1"});
    // Reads until the output ends, so the list holds all the program printed and one unexpected
    // line fails the comparison.
    std::vector<std::string> lines;
    for (std::string line; hmi.readLine(line);)
    {
        lines.push_back(line);
    }
    EXPECT_EQ(0, hmi.wait());
    EXPECT_EQ((std::vector<std::string>{
                  "karvex-hmi ready", "sent ZuruSelection.setMedium(1005): 4",
                  "response ZuruSelection.setMedium(2002): 1, \"release 1\", null",
                  "information ZuruProgress.indicatePopUp(3000): 7, \"cpuplus:app\", 0, 5, 0, \"failed\"",
                  "sent ZuruProgress.handleUserSelection(1001): 7, \"cpuplus:app\", 8",
                  "attribute ZuruProgress.TriggerPanel(3): 1, 1"}),
              lines);
    EXPECT_EQ((std::vector<std::string>{"setMedium(4)", "handleUserSelection(7, \"cpuplus:app\", 8)"}),
              log.getCalls());
}

// A wrong command line ends the program with 2 before it connects, naming what is wrong, then
// the usage (standard error read through a shell).
TEST(StandInHmiTest, TheProgramNamesAWrongSwitchOrCommand)
{
    const std::string url = BusWorld::s_TcpUrl;
    // Nothing is written into this directory: missing.txt gives the error of a file that does not
    // exist, and the directory's own path gives that of a directory read as a file.
    const orv::test::TemporaryDirectory directory;
    const std::string missing = directory.getPath() + "/missing.txt";
    // Each case is a command line and the first error line it must give, without the "karvex-hmi:
    // " in front. Some cases put a good command or switch before the bad one, to show that the
    // whole line is checked first. Port 70000 is refused because ports end at 65535.
    const struct
    {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{}, "no URL"},
        {{url, "--frob"}, "unknown switch '--frob'"},
        {{url, "--name"}, "--name needs a value"},
        {{url, "--popups"}, "--popups needs a value"},
        {{url, "--timeout", "0"}, "--timeout takes a number of seconds from 1 to 86400, not '0'"},
        {{url, "--timeout", "soon"}, "--timeout takes a number of seconds from 1 to 86400, not 'soon'"},
        {{url, "--answer", "yes"}, "--answer takes a whole number, not 'yes'"},
        {{url, "frob selection"}, "unknown command 'frob'"},
        {{url, "send selection"}, "wrong arguments of command 'send' (send IFACE REQUEST [ARG ...])"},
        {{url, "send selection setMedium 4", "popups now"}, "wrong arguments of command 'popups' (popups)"},
        {{url, "wait progress TriggerPanel"},
         "wrong arguments of command 'wait' (wait IFACE ATTRIBUTE VALUE)"},
        // Switches before the URL are taken as switches, and the URL after them as the URL.
        {{"--follow-update", url, "frob selection"}, "unknown command 'frob'"},
        {{"--stay", "--timeout", "5"}, "no URL"},
        {{"--timeout", "5", "tcp://127.0.0.1:70000"},
         "not a bus URL 'tcp://127.0.0.1:70000' (Invalid port: 70000)"},
        {{"send selection getMedia", url},
         "not a bus URL 'send selection getMedia' (Invalid host address: send selection getMedia)"},
        {{"http://127.0.0.1:80"},
         "not a bus URL 'http://127.0.0.1:80' (Invalid protocol: http://127.0.0.1:80)"},
        // What the interface tables do not have, and a popup script that cannot be read.
        {{url, "send frob getMedia"},
         "wrong arguments of command 'send' (send IFACE REQUEST [ARG ...]): unknown interface frob"},
        {{url, "send selection frob"},
         "wrong arguments of command 'send' (send IFACE REQUEST [ARG ...]): ZuruSelection has no request "
         "frob"},
        {{url, "send media updateParentalML 1"},
         "wrong arguments of command 'send' (send IFACE REQUEST [ARG ...]): MediaBase has no request "
         "updateParentalML"},
        {{url, "expect selection frob"},
         "wrong arguments of command 'expect' (expect IFACE NAME): ZuruSelection sends no response or "
         "information frob"},
        {{url, "wait progress Frob 1"},
         "wrong arguments of command 'wait' (wait IFACE ATTRIBUTE VALUE): ZuruProgress has no attribute "
         "Frob"},
        {{"--popups", missing, url},
         "cannot read the popup script " + missing + ": No such file or directory"},
        {{"--popups", directory.getPath(), url},
         "cannot read the popup script " + directory.getPath() + ": Is a directory"},
    };
    for (const auto& c : cases)
    {
        // Names the case in each failure message, as the checks below are the same lines for all
        // of them.
        SCOPED_TRACE(c.error);
        // The shell takes the program as $0 and the arguments as $@. The quotes keep a command
        // such as "send selection getMedia" in one piece, and exec replaces the shell, so the exit
        // code read below is the program's own.
        std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" 2>&1",
                                     ChildProgram::builtProgram("sim/hmi/karvex-hmi")};
        all.insert(all.end(), c.arguments.begin(), c.arguments.end());
        ChildProgram hmi("/bin/sh", all);
        std::string line;
        ASSERT_TRUE(hmi.readLine(line));
        EXPECT_EQ(std::string("karvex-hmi: ") + c.error, line);
        ASSERT_TRUE(hmi.readLine(line));
        // Position 0 means the line starts with this text; the rest of the usage is left open.
        EXPECT_EQ(0u, line.find("usage: karvex-hmi URL ")) << line;
        EXPECT_EQ(2, hmi.wait());
    }
}

// The HMI of a unit that has ended ends with it: once its bus manager is gone it says so and
// exits with 3, with or without commands left to wait for, with no ERROR line.
TEST(StandInHmiTest, TheProgramEndsWhenItsBusManagerGoes)
{
    for (const bool stay : {false, true})
    {
        SCOPED_TRACE(stay ? "--stay after a command" : "no commands");
        // A manager of its own, because this test ends it; ending the one in BusWorld would take
        // the bus from the other tests. Port 0 lets the system pick a free port.
        ChildProgram manager(ChildProgram::builtProgram("sim/busmgr/karvex-busmgr"),
                             {"--port", "0", "--no-qnx"});
        std::string line;
        ASSERT_TRUE(manager.readLine(line));
        const std::string url = "tcp://127.0.0.1:" + line.substr(line.rfind(':') + 1);
        std::vector<std::string> arguments{url, "--follow-update"};
        if (stay)
        {
            // No provider is registered at this manager, so the request gets no reply. The test
            // just needs the command to have run, which the "sent" line shows.
            arguments.insert(arguments.end(), {"--stay", "send selection getMedia"});
        }
        // Standard error too, read through a shell.
        arguments.insert(arguments.begin(),
                         {"-c", "exec \"$0\" \"$@\" 2>&1", ChildProgram::builtProgram("sim/hmi/karvex-hmi")});
        ChildProgram hmi("/bin/sh", arguments);
        // The manager may not be ended before this line: a program still connecting would fail in
        // another way than the one tested.
        ASSERT_TRUE(hmi.skipToLine("karvex-hmi ready"));
        if (stay)
        {
            ASSERT_TRUE(hmi.skipToLine("sent ZuruSelection.getMedia"));
        }
        manager.terminate();
        // The end of the unit is no error of its bus client.
        std::vector<std::string> errors;
        bool said = false;
        // Stops at the farewell line, or at the end of the output if it does not come, in which
        // case said stays false. Error lines are collected up to that point.
        while (!said && hmi.readLine(line))
        {
            said = line == "karvex-hmi: the bus is gone: the HMI ends";
            if (line.find(" ERROR ") != std::string::npos)
            {
                errors.push_back(line);
            }
        }
        EXPECT_TRUE(said);
        EXPECT_EQ(std::vector<std::string>{}, errors);
        EXPECT_EQ(3, hmi.wait());
    }
}

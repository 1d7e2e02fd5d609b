// karvex-logsrv: the stand-in log server of the simulated unit.
// What it does and every switch: HELP below (karvex-logsrv --help).
#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "bus/logging/LogConfigHelper.h"
#include "bus/logging/LogSrvEvents.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/LogLayout.h"
#include "platform/common/time/Clock.h"
#include "sim/logsrv/LogTextAssembler.h"
#include "sim/standin/StandInMain.h"

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::communication;
using namespace orv::velmora::logging::common;
using orv::common::ipc::RpcBuffer;
using orv::common::time::Clock;
using orv::sim::logsrv::LogTextAssembler;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in log server of the simulated unit.

  karvex-logsrv URL --log FILE [--config NAME=DESCRIPTION ...] [--config-file PATH]

Connects to the event-bus manager at URL, takes the service's log records (0x070A0065)
and text pieces (0x070A0066), joins framed pieces into lines and appends one line per
text or record to the --log FILE. When the service asks for its configuration (0x070A0069) it
sends the descriptions given with --config (0x070A0068) and the path given with
--config-file (0x070A0067). Prints "karvex-logsrv ready" once the manager routes its
events, then runs until SIGTERM or SIGINT; before it ends it writes what the manager
had sent it by then.
)";

// Sent to itself: when it comes back, the manager has the subscriptions.
const uint32_t SELF_CHECK = 0x070A00FE;
// A line that waited this long for a further piece is written as it is.
const long IDLE_FLUSH_MS = 200;

// Works between two threads: receiveEvent runs on the client's side while run() calls roundTrip
// and flushIdle. roundTrip blocks until receiveEvent sets m_Checked, so the two must not share a
// thread.
class LogServer : public IComReceive, public IEventSerializer
{
public:
    LogServer(CommunicationClient& client, OrvEventSerializer& serializer, std::FILE* pLog,
              const std::map<std::string, std::string>& descriptions, const std::string& configFile)
        : m_Client(client), m_Serializer(serializer), m_pLog(pLog), m_Descriptions(descriptions),
          m_ConfigFile(configFile)
    {
        // The same four ids go to the serializer and to the subscription, and deserialize has a
        // branch for each. An id added here without a branch there would be delivered but come out
        // as an empty pointer.
        const std::vector<uint32_t> ids = {LogSrvEvents::RECORD, LogSrvEvents::TEXT,
                                           LogSrvEvents::CONFIG_REQUEST, SELF_CHECK};
        // The deserializer is registered before the subscription, because events may arrive as
        // soon as the client has subscribed.
        m_Serializer.registerDeserializer(this, ids);
        m_Client.subscribe(this, ids);
    }
    ~LogServer() override
    {
        // Undone in reverse: deliveries end first, then the deserializer they need goes away.
        m_Client.unsubscribe(this);
        m_Serializer.unregisterDeserializer(this);
    }

    // Reads the id at the front of the buffer, creates the event type that belongs to it and lets
    // that event read the rest. An id outside the four gives an empty pointer.
    event::OrvEventPtr deserialize(RpcBuffer& buffer) override
    {
        const uint32_t id = static_cast<uint32_t>(buffer.getInt());
        event::OrvEventPtr event;
        if (id == LogSrvEvents::RECORD)
        {
            event.reset(new LogRecordEvent(id));
        }
        else if (id == LogSrvEvents::TEXT)
        {
            event.reset(new LogTextEvent());
        }
        else if (id == LogSrvEvents::CONFIG_REQUEST || id == SELF_CHECK)
        {
            // These two are handled by their id alone, so the plain base event is enough.
            event.reset(new event::OrvEvent(id));
        }
        else
        {
            return event;
        }
        buffer >> *event;
        return event;
    }

    void receiveEvent(event::OrvEventPtr& event) override
    {
        // The casts below rely on deserialize, which pairs each id with exactly one event type. A
        // changed type there needs the same change here.
        switch (event->getEventId())
        {
        case LogSrvEvents::TEXT:
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const LogTextAssembler::Line& line :
                 m_Assembler.addPiece(static_cast<const LogTextEvent&>(*event).getData1()))
            {
                writeLine(line.m_Text);
            }
            // Set even when the piece completed a line, so the next flushIdle spares text that
            // waits under other tags too.
            m_PieceSeen = true;
            break;
        }
        case LogSrvEvents::RECORD:
        {
            // A record is whole already and bypasses the assembler, so it can be written ahead of
            // text that still waits for its next piece.
            std::lock_guard<std::mutex> lock(m_Mutex);
            writeLine(orv::common::logging::LogLayout().format(
                static_cast<const LogRecordEvent&>(*event).getData1()));
            break;
        }
        case LogSrvEvents::CONFIG_REQUEST:
            // Needs no lock: it reads only members that are const after construction.
            sendConfiguration();
            break;
        case SELF_CHECK:
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Checked = true;
            m_Changed.notify_all();
            break;
        }
        default:
            break;
        }
    }

    // Sends an event to itself and waits for it: everything the manager had for this server
    // before has then been handled.
    bool roundTrip()
    {
        {
            // Cleared before the send; clearing it afterwards could wipe out a check that had
            // already come back. The lock is released again because receiveEvent needs it to set
            // the flag.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Checked = false;
        }
        event::OrvEventPtr check(new event::OrvEvent(SELF_CHECK));
        if (!m_Client.send(check))
        {
            return false;
        }
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate also covers a check that came back before this wait began, when the
        // notification has already passed. The deadline keeps a manager that does not route the
        // event from blocking the program.
        return Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(10000), [this] { return m_Checked; });
    }

    // Writes lines that waited a whole idle period for a further piece (all with force).
    void flushIdle(bool force = false)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // A piece since the last call postpones the flush by one period. With calls at 200 and 400
        // ms, a piece at 190 ms is spared at 200, where the flag is cleared, and written at 400 if
        // nothing follows.
        if (!m_PieceSeen || force)
        {
            for (const LogTextAssembler::Line& line : m_Assembler.flushPending())
            {
                writeLine(line.m_Text);
            }
        }
        m_PieceSeen = false;
    }

private:
    // Ends each text with one newline of its own: "abc" and "abc\n" both become "abc\n", and an
    // empty text becomes an empty line. The parameter is a copy because it is changed here.
    void writeLine(std::string text) // m_Mutex held
    {
        if (!text.empty() && text.back() == '\n')
        {
            text.pop_back();
        }
        text += '\n';
        // Written by size, so a zero byte inside the text does not cut the line short.
        std::fwrite(text.data(), 1, text.size(), m_pLog);
        // Flushed per line, so the log can be followed while the server runs.
        std::fflush(m_pLog);
    }

    void sendConfiguration()
    {
        if (!m_Descriptions.empty())
        {
            RpcLogConfiguration configuration;
            // All descriptions travel together in one event.
            for (const auto& [name, description] : m_Descriptions)
            {
                configuration.setLoggerDescription(name, description);
            }
            event::OrvEventPtr event(new LogSrvConfigEvent(LogSrvEvents::CONFIG, configuration));
            m_Client.send(event);
        }
        if (!m_ConfigFile.empty())
        {
            event::OrvEventPtr event(
                new LogSrvConfigChangedEvent(LogSrvEvents::CONFIG_CHANGED, "logsrv", m_ConfigFile));
            m_Client.send(event);
        }
        // Printed after the sends; the process test waits for this line before it ends the server.
        orv::sim::standin::printLine("karvex-logsrv: configuration sent");
    }

    // Neither the client, the serializer nor the file is owned here; run() keeps all three alive
    // longer than this object.
    CommunicationClient& m_Client;
    OrvEventSerializer& m_Serializer;
    std::FILE* const m_pLog;
    const std::map<std::string, std::string> m_Descriptions;
    const std::string m_ConfigFile;
    std::mutex m_Mutex; // guards the assembler, the file and the flags
    std::condition_variable m_Changed;
    LogTextAssembler m_Assembler;
    // Whether a text piece arrived since the last flushIdle.
    bool m_PieceSeen = false;
    // Whether the self-check of the current roundTrip has come back; m_Changed is notified when it
    // has.
    bool m_Checked = false;
};

int usage()
{
    std::fprintf(
        stderr, "usage: karvex-logsrv URL --log FILE [--config NAME=DESCRIPTION ...] [--config-file PATH]\n");
    return 2;
}

int run(int argc, char** argv)
{
    if (argc < 2)
    {
        return usage();
    }
    const std::string url = argv[1];
    std::string logPath;
    std::string configFile;
    std::map<std::string, std::string> descriptions;
    for (int i = 2; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Every option takes a value, so a last word standing alone is an error. The test also
        // keeps the argv[++i] below within the arguments.
        if (i + 1 >= argc)
        {
            return usage();
        }
        const std::string value = argv[++i];
        if (option == "--log")
        {
            logPath = value;
        }
        else if (option == "--config-file")
        {
            configFile = value;
        }
        else if (option == "--config" && value.find('=') != std::string::npos)
        {
            // Split at the first '=', so the description may contain more of them: "a=b=c" gives
            // name "a" and description "b=c". A name given twice keeps its last description.
            descriptions[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
        }
        else
        {
            return usage();
        }
    }
    if (logPath.empty())
    {
        return usage();
    }

    // Done before the client exists, since threads inherit the signal mask of the thread that
    // starts them. A blocked stop signal stays pending until sigtimedwait below takes it.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();

    // Opened for appending, so lines of earlier runs stay.
    std::FILE* pLog = std::fopen(logPath.c_str(), "a");
    if (pLog == nullptr)
    {
        std::fprintf(stderr, "karvex-logsrv: cannot open %s\n", logPath.c_str());
        return 1;
    }
    int result = 0;
    {
        // The block sets the order of the end: the server unsubscribes first, then the client and
        // the serializer go, and only then is the file closed that receiveEvent writes to.
        OrvEventSerializer serializer;
        CommunicationClient client(&serializer);
        client.connect("LOGSRV", url.c_str(), false);
        LogServer server(client, serializer, pLog, descriptions, configFile);
        if (!server.roundTrip())
        {
            std::fprintf(stderr, "karvex-logsrv: the manager does not route my events\n");
            result = 1;
        }
        else
        {
            orv::sim::standin::printLine("karvex-logsrv ready");
            // 200 * 1000000 gives 200000000 ns. The field must stay below one second, so an idle
            // time of 1000 ms or more would have to use the seconds as well.
            const timespec interval{0, IDLE_FLUSH_MS * 1000000L};
            for (;;)
            {
                // Waits for a stop signal and is the idle clock too: on a timeout it returns -1,
                // and the loop goes on to flushIdle.
                const int signal = sigtimedwait(&stopSignals, nullptr, &interval);
                if (signal == SIGTERM || signal == SIGINT)
                {
                    break;
                }
                server.flushIdle();
            }
            // What is still on its way is written before the end.
            server.roundTrip();
            // Forced, because pieces that came in during the round trip have set m_PieceSeen and
            // an ordinary call would leave their text unwritten.
            server.flushIdle(true);
        }
    }
    std::fclose(pLog);
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-logsrv", HELP, run, argc, argv);
}

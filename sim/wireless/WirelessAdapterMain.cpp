// karvex-wireless: the stand-in wireless-adapter process of the simulated unit.
// What it does and every switch: HELP below (karvex-wireless --help).
#include "devices/local/wirelessadapter/FirmwareUpdateRecords.h"
#include "devices/local/wirelessadapter/MsgSerializer.h"
#include "devices/local/wirelessadapter/WladapWire.h"
#include "platform/common/dispatch/SerializedObjectWire.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/standin/StandInMain.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using orv::common::ipc::ObjectServer;
using orv::common::ipc::RpcBuffer;
namespace dispatch = orv::velmora::system::wirelessadapter::api::dispatch;
namespace wire = dispatch::wire;
namespace records = dispatch::records;

namespace
{
// What --help prints.
const char* const HELP = R"(The stand-in wireless-adapter process of the simulated unit.

  karvex-wireless [--name NAME] [--module ready|not_ready|waiting] [--firmware WORD]
                  [--start-result N] [--write-results N,N,...] [--progress N,N,...]
                  [--stop-result N] [--silent ID]... [--error ID]... [--short ID]... [--garbage]
                  [--answer-size N] [--indicate ID]... [--late ID]... [--memory FILE]

Serves the channel --name NAME (default "orv.velmora.swdownload.wirelessadapter") both ways:
requests arrive as serialized messages, answers and unasked indications leave as replies
to the client's held receive requests. It answers TestModule (206) with the module state
(--module, default ready) and firmware word (--firmware WORD), StartAdapter (400) with --start-result (1), WriteFirmware (203) with
the progress pushes (--progress, 50 by default), a TestModuleInd (207) and the next of
--write-results (the last one repeats; without the option 0 when the file can be read,
else 2, file_open_error), StopAdapter (401) with --stop-result (1). WriteFirmware reads the
whole file it names, as the module takes it (up to 16 MiB: a larger one is a
file_format_error, 3); with --memory FILE the module's memory, a WriteFirmware that
succeeds writes the bytes it read there.
Test switches: --silent ID leaves a request unanswered; --error ID answers it with a
failure (pending module, success 0, result 1); --short ID answers it with its id alone;
--indicate ID sends an unasked UpdateProgress (50) on request ID, silent or not, before
its answer; --late ID holds the answers to request ID back until the next request comes and
sends them before that one's; --garbage puts malformed messages before every answer;
--answer-size N pads every answer with zeros to N bytes (up to 16384), so it travels as a
medium or large message.
Prints "karvex-wireless ready: NAME", then "request ID LENGTH ..." for every request
(with custom=, path= or aborted=), and runs until SIGTERM or SIGINT.
)";

using Bytes = std::vector<uint8_t>;

// The head of a firmware file the module takes its firmware word from (as the simulated release
// writes it).
const char* const FIRMWARE_MAGIC = "BTFW";
// The largest firmware the module takes.
const size_t MAX_FIRMWARE = 16u << 20;

// How the adapter is to behave: parseArguments fills it over these defaults, and StandInAdapter
// keeps its own constant copy.
struct Script
{
    std::string m_Name = wire::CHANNEL_NAME;
    // Together with m_ModuleOk this encodes the module state: ready is 0 and 1, waiting is 0 and
    // 0, not_ready is 1 and 0.
    int32_t m_Pending = 0;
    int32_t m_ModuleOk = 1;
    // The word at the start; a written firmware changes the adapter's own m_Firmware, not this
    // one.
    uint16_t m_Firmware = 0xA123;
    int32_t m_StartResult = 1;
    // Empty means that the outcome of reading the file decides the result.
    std::vector<int32_t> m_WriteResults;
    std::vector<int32_t> m_Progress = {50};
    int32_t m_StopResult = 1;
    // The five sets hold request ids. They are independent, so one id may be in several, and
    // answer() and handle() settle which takes effect first.
    std::set<uint32_t> m_Silent;
    std::set<uint32_t> m_Error;
    std::set<uint32_t> m_Short;
    std::set<uint32_t> m_Indicate;
    std::set<uint32_t> m_Late;
    bool m_Garbage = false;
    // Zero adds no padding, as no record is shorter than that.
    uint32_t m_AnswerSize = 0;
    std::string m_Memory;
};

// Returns the exit code for a wrong command line, so that run() can print and return in one step.
int usage()
{
    std::fprintf(stderr,
                 "usage: karvex-wireless [--name NAME] [--module ready|not_ready|waiting] [--firmware WORD]\n"
                 "  [--start-result N] [--write-results N,...] [--progress N,...] [--stop-result N]\n"
                 "  [--silent ID]... [--error ID]... [--short ID]... [--indicate ID]... [--late ID]...\n"
                 "  [--garbage] [--answer-size N] [--memory FILE]\n");
    return 2;
}

using orv::sim::standin::tryParseNumberIn;

// Replaces the values, so the default progress of 50 does not survive a given list. An empty text
// gives an empty list and counts as valid, and a trailing comma adds nothing: "1," gives just 1.
// On a bad item the earlier ones remain in values, but the caller then gives up altogether.
bool parseList(const std::string& text, std::vector<int32_t>& values)
{
    values.clear();
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
        long long value = 0;
        if (!tryParseNumberIn(item, INT32_MIN, INT32_MAX, value))
        {
            return false;
        }
        values.push_back(static_cast<int32_t>(value));
    }
    return true;
}

// Repeated id options add up, while for the others the last one wins. False means a missing value,
// an unknown option or a value outside its option's range; the script may then be half filled and
// must not be used.
bool parseArguments(int argc, char** argv, Script& script)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        if (option == "--garbage")
        {
            script.m_Garbage = true;
            continue;
        }
        // From here on an option needs a value, so one that stands last is an error.
        if (i + 1 >= argc)
        {
            return false;
        }
        const std::string value = argv[++i];
        // Results are signed, ids unsigned: each option checks its own part of this range.
        long long number = 0;
        // The range spans both kinds, and long long holds it whole: -1 passes as a result but not
        // as an id, 4294967295 as an id but not as a result.
        const bool isNumber = tryParseNumberIn(value, INT32_MIN, UINT32_MAX, number);
        const bool isResult = isNumber && number <= INT32_MAX;
        const bool isId = isNumber && number >= 0;
        if (option == "--name")
        {
            script.m_Name = value;
        }
        else if (option == "--memory")
        {
            script.m_Memory = value;
        }
        else if (option == "--module" && (value == "ready" || value == "not_ready" || value == "waiting"))
        {
            script.m_Pending = value == "not_ready" ? 1 : 0;
            script.m_ModuleOk = value == "ready" ? 1 : 0;
        }
        else if (option == "--firmware" && isNumber && number >= 0 && number <= UINT16_MAX)
        {
            script.m_Firmware = static_cast<uint16_t>(number);
        }
        else if (option == "--start-result" && isResult)
        {
            script.m_StartResult = static_cast<int32_t>(number);
        }
        else if (option == "--stop-result" && isResult)
        {
            script.m_StopResult = static_cast<int32_t>(number);
        }
        else if (option == "--write-results" && parseList(value, script.m_WriteResults))
        {
        }
        else if (option == "--progress" && parseList(value, script.m_Progress))
        {
        }
        else if (option == "--answer-size" && isNumber && number >= 0 && number <= wire::MAX_PAYLOAD)
        {
            // The bound keeps a padded record within the largest payload the wire format allows.
            script.m_AnswerSize = static_cast<uint32_t>(number);
        }
        else if (option == "--silent" && isId)
        {
            script.m_Silent.insert(static_cast<uint32_t>(number));
        }
        else if (option == "--error" && isId)
        {
            script.m_Error.insert(static_cast<uint32_t>(number));
        }
        else if (option == "--indicate" && isId)
        {
            script.m_Indicate.insert(static_cast<uint32_t>(number));
        }
        else if (option == "--short" && isId)
        {
            script.m_Short.insert(static_cast<uint32_t>(number));
        }
        else if (option == "--late" && isId)
        {
            script.m_Late.insert(static_cast<uint32_t>(number));
        }
        else
        {
            // A known option with a bad value ends here too, because its condition failed above;
            // this includes a list that parseList refused.
            return false;
        }
    }
    return true;
}

/// One message on the wire, as the client's receiver reads it.
Bytes serialized(const records::Record& record)
{
    dispatch::MsgSerializer serializer;
    uint32_t sizeClass = 0;
    // The size class follows from the record's length, so a record padded by push() can move to a
    // larger class.
    dispatch::MsgAppAdapter::sizeClassFor(static_cast<uint32_t>(record.size()), sizeClass);
    std::unique_ptr<dispatch::MsgAppAdapter> pMessage = dispatch::MsgAppAdapter::create(sizeClass);
    std::copy(record.begin(), record.end(), pMessage->getPayload());
    pMessage->length = static_cast<uint32_t>(record.size());
    // The id in the message is taken from the start of the record, so the two agree. The length
    // must be set before this, since it bounds the read.
    records::readU32(record.data(), pMessage->length, 0, pMessage->id);
    RpcBuffer buffer;
    serializer.serialize(buffer, *pMessage);
    // Copied out, as the buffer ends with this function while the message may wait in a queue.
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

// Stores the three header fields as given, without checking that they fit together; garbage()
// relies on that and appends whatever payload it wants.
Bytes header(int32_t id, int32_t length, int32_t sizeClass)
{
    RpcBuffer buffer;
    buffer.storeInt(id);
    buffer.storeInt(length);
    buffer.storeInt(sizeClass);
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

/// Messages no adapter should send: an unknown size class, a length past its class, a
/// payload cut short, a cut header, a record too short for its id, an unknown id.
std::vector<Bytes> garbage()
{
    std::vector<Bytes> messages;
    messages.push_back(header(202, 8, 3));
    // All 65 bytes follow, so the length is wrong only for its size class and not for the data
    // present.
    Bytes tooLong = header(202, 65, 0);
    tooLong.resize(tooLong.size() + 65, 0);
    messages.push_back(tooLong);
    // The header announces 100 bytes and only 10 follow.
    Bytes cut = header(206, 100, 1);
    cut.resize(cut.size() + 10, 0);
    messages.push_back(cut);
    messages.push_back(Bytes{1, 2});
    messages.push_back(serialized(records::Record{206, 0, 0, 0, 1}));
    // Well formed throughout; only the id is one that a client should not know.
    messages.push_back(serialized(records::result(999, 1)));
    return messages;
}

// Matches two queues: receive requests the client has left open, and messages waiting to leave. A
// request only adds to one of them, and the loop at the end of handle() pairs them, so it does not
// matter which side comes first.
class StandInAdapter
{
public:
    explicit StandInAdapter(const Script& script) : m_Script(script) {}

    // Takes one request from the server. A receive request is kept open for a later message; an
    // object message is acknowledged, then answered through m_Outgoing. Whatever can be delivered
    // at that point leaves before the lock is released.
    void handle(ObjectServer& server, ObjectServer::Request& request)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        RpcBuffer in;
        in.init(static_cast<const void*>(request.m_Data.data()),
                static_cast<uint32_t>(request.m_Data.size()));
        try
        {
            const int32_t kind = in.getInt();
            if (kind == orv::common::dispatch::serializedobject::RECEIVE_REQUEST && request.expectsReply())
            {
                // Not answered here: if a message is already waiting, the loop below uses this id
                // at once, otherwise it stays held.
                m_Held.push_back(request.m_ReplyId);
            }
            else if (kind == orv::common::dispatch::serializedobject::OBJECT_MESSAGE)
            {
                if (request.expectsReply())
                {
                    // The empty reply only ends the client's send. It goes out before the message
                    // is read, so even one that cannot be deserialized is acknowledged; the real
                    // answer travels over a held receive.
                    server.reply(request.m_ReplyId, nullptr, 0);
                }
                dispatch::MsgSerializer serializer;
                std::unique_ptr<dispatch::MsgAppAdapter> pMessage = serializer.deserialize(in);
                if (pMessage)
                {
                    // Answers held back for --late go out now, before this request's.
                    m_Outgoing.insert(m_Outgoing.end(), m_Late.begin(), m_Late.end());
                    m_Late.clear();
                    // Marks where this request's messages begin. With 2 already queued and 3 added
                    // by answer(), entries 2 to 4 belong to it; for a late id they move to m_Late
                    // and the queue shrinks back to 2.
                    const size_t before = m_Outgoing.size();
                    answer(pMessage->getPayload(), pMessage->length);
                    if (m_Script.m_Late.count(pMessage->id) != 0)
                    {
                        m_Late.assign(m_Outgoing.begin() + static_cast<std::ptrdiff_t>(before),
                                      m_Outgoing.end());
                        m_Outgoing.resize(before);
                    }
                }
            }
            else if (request.expectsReply())
            {
                // A request of another kind is refused, so that its caller does not wait for a
                // reply that will not come.
                server.fail(request.m_ReplyId, EINVAL);
            }
        }
        catch (const std::exception& e)
        {
            // A request that cannot be read is reported and dropped; the loop below still runs, so
            // messages queued earlier can leave.
            std::fprintf(stderr, "karvex-wireless: dropped a request: %s\n", e.what());
        }
        // Pairs the oldest receive with the oldest message. With one receive held and three
        // messages queued, one leaves and two wait for the next receives.
        while (!m_Held.empty() && !m_Outgoing.empty())
        {
            // A reference into the queue, valid only until the pop below, so the reply has to come
            // first.
            const Bytes& message = m_Outgoing.front();
            // A receive held for a client that has gone takes nothing: the message waits
            // for the next one.
            if (server.reply(m_Held.front(), message.data(), message.size()))
            {
                m_Outgoing.pop_front();
            }
            m_Held.pop_front();
        }
    }

private:
    // Takes the record by value because it may grow. The zeros go at the end, so the id at the
    // front stays where it is. Messages put into m_Outgoing directly, such as garbage and short
    // answers, are not padded.
    void push(records::Record record)
    {
        if (record.size() < m_Script.m_AnswerSize)
        {
            record.resize(m_Script.m_AnswerSize, 0);
        }
        m_Outgoing.push_back(serialized(record));
    }

    // Logs the request, then queues what it calls for. The order of the checks decides how the
    // switches combine: an indication goes out even for a silent id, silence wins over garbage,
    // and a short answer wins over an error.
    void answer(const uint8_t* pPayload, uint32_t length)
    {
        uint32_t id = 0;
        records::readU32(pPayload, length, 0, id);
        std::string detail;
        uint32_t flag = 0;
        std::string path;
        // The detail is logged only if the payload is long enough to hold the field; a shorter
        // request still gets its line, without it.
        if (id == wire::ARQT_MC_START_ADAPTER &&
            records::readU32(pPayload, length, records::START_ADAPTER_CUSTOM_OFFSET, flag))
        {
            detail = " custom=" + std::to_string(flag);
        }
        else if (id == wire::ARQT_MC_STOP_ADAPTER &&
                 records::readU32(pPayload, length, records::STOP_ADAPTER_ABORTED_OFFSET, flag))
        {
            detail = " aborted=" + std::to_string(flag);
        }
        else if (id == wire::ARQT_UF_WRITE_FIRMWARE && records::readFirmwarePath(pPayload, length, path))
        {
            detail = " path=" + path;
        }
        // Printed before the switches are looked at, so a request that gets no answer is logged as
        // well.
        orv::sim::standin::printLine("request " + std::to_string(id) + " " + std::to_string(length) + detail);
        if (m_Script.m_Indicate.count(id) != 0)
        {
            push(records::result(wire::ARQT_UF_UPDATE_PROGRESS, 50));
        }

        if (m_Script.m_Silent.count(id) != 0)
        {
            return;
        }
        if (m_Script.m_Garbage)
        {
            for (const Bytes& message : garbage())
            {
                m_Outgoing.push_back(message);
            }
        }
        if (m_Script.m_Short.count(id) != 0)
        {
            // Only the id, low byte first: 400 becomes 144, 1, 0, 0. Returning here also means
            // that a short WriteFirmware neither reads the file nor uses up a scripted result.
            m_Outgoing.push_back(
                serialized(records::Record{static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), 0, 0}));
            return;
        }
        const bool error = m_Script.m_Error.count(id) != 0;
        switch (id)
        {
        case wire::ARQT_UF_TEST_MODULE:
            // An error only forces the pending field to 1; the module state and firmware word are
            // reported as they are.
            push(records::testModuleCnf(error ? 1 : m_Script.m_Pending, m_Script.m_ModuleOk, m_Firmware));
            break;
        case wire::ARQT_MC_START_ADAPTER:
            push(records::result(id, error ? 0 : m_Script.m_StartResult));
            break;
        case wire::ARQT_UF_WRITE_FIRMWARE:
            // Progress is queued before the file is opened, so it goes out even when the write
            // then fails.
            for (int32_t percent : m_Script.m_Progress)
            {
                push(records::result(wire::ARQT_UF_UPDATE_PROGRESS, percent));
            }
            {
                Bytes firmware;
                // The file is read even if the result is scripted or an error. The path was filled
                // in for the log line above; if the payload held none, it is empty and counts as a
                // file that cannot be opened.
                const int32_t read = readFirmware(path, firmware);
                // An error leaves nextWriteResult() uncalled, so it does not use up an entry of
                // --write-results.
                const int32_t result = error ? records::unspecified_error : nextWriteResult(read);
                // Both must be ok: a scripted success for an unreadable file is reported as
                // success, but there are no bytes to take over.
                if (result == records::ok && read == records::ok)
                {
                    take(firmware);
                }
                // Comes after take(), so that it already carries the new firmware word, and before
                // the result that ends the exchange.
                push(records::testModuleInd(m_Script.m_ModuleOk, m_Firmware));
                push(records::result(id, result));
                break;
            }
        case wire::ARQT_MC_STOP_ADAPTER:
            push(records::result(id, error ? 0 : m_Script.m_StopResult));
            break;
        default:
            // Other ids still get a result, 0, so that a client does not wait in vain.
            push(records::result(id, 0));
            break;
        }
    }

    // The whole firmware file, as the module takes it: ok, file_open_error when it cannot be
    // read, file_format_error past MAX_FIRMWARE bytes.
    static int32_t readFirmware(const std::string& path, Bytes& firmware)
    {
        const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            return records::file_open_error;
        }
        int32_t result = records::ok;
        uint8_t buffer[65536];
        for (;;)
        {
            // A read may return less than the buffer holds, so the loop goes on until 0 marks the
            // end of the file. A signal that interrupts it is no failure.
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            if (count < 0)
            {
                // Reached, for example, by a directory, which opens for reading but cannot be
                // read. Bytes gathered before the failure stay in firmware, so the caller must
                // look at the result before using them.
                result = records::file_open_error;
                break;
            }
            if (count == 0)
            {
                break;
            }
            // Checked before the bytes are added, so firmware never exceeds the limit; a file of
            // exactly 16 MiB still passes.
            if (firmware.size() + static_cast<size_t>(count) > MAX_FIRMWARE)
            {
                result = records::file_format_error;
                break;
            }
            firmware.insert(firmware.end(), buffer, buffer + count);
        }
        ::close(fd);
        return result;
    }

    // The module runs the firmware from now on: a file that starts with FIRMWARE_MAGIC carries
    // its firmware word in the next two bytes (big-endian); the memory holds its bytes.
    void take(const Bytes& firmware)
    {
        // Six bytes are four of magic and two of word: BTFW followed by A1 24 gives 0xA124. Other
        // content leaves the word as it was, yet is still written to the memory file.
        if (firmware.size() >= 6 && std::equal(firmware.begin(), firmware.begin() + 4, FIRMWARE_MAGIC))
        {
            m_Firmware = static_cast<uint16_t>((firmware[4] << 8) | firmware[5]);
        }
        if (!m_Script.m_Memory.empty())
        {
            // Truncated on opening, so the file holds the last firmware alone, even if that is
            // shorter than the one before.
            std::ofstream memory(m_Script.m_Memory, std::ios::binary | std::ios::trunc);
            memory.write(reinterpret_cast<const char*>(firmware.data()),
                         static_cast<std::streamsize>(firmware.size()));
            // Flushed here so that a failed write is noticed. It is only reported; the client
            // still gets the result already decided.
            if (!memory.flush())
            {
                std::fprintf(stderr, "karvex-wireless: cannot write the memory %s\n",
                             m_Script.m_Memory.c_str());
            }
        }
    }

    // Returns read unless results are scripted. With --write-results 2,0 the first write gives 2,
    // the second 0, and the third 0 again, because the index stops at the last entry.
    int32_t nextWriteResult(int32_t read)
    {
        // Must come before the index is computed: size() - 1 of an empty list would wrap round to
        // a huge number.
        if (m_Script.m_WriteResults.empty())
        {
            return read;
        }
        const size_t index = std::min(m_WriteCount++, m_Script.m_WriteResults.size() - 1);
        return m_Script.m_WriteResults[index];
    }

    // Must stay declared before m_Firmware, whose initial value is read from it.
    const Script m_Script;
    std::mutex m_Mutex; // guards the members below: the server thread, against replies
    // Reply ids of receive requests still open, oldest first.
    std::deque<uint64_t> m_Held;
    std::deque<Bytes> m_Outgoing;
    std::deque<Bytes> m_Late; // the answers of a --late request, until the next request comes
    uint16_t m_Firmware = m_Script.m_Firmware; // the word of the firmware last written
    // Counts the writes that used a scripted result, and so picks the next one.
    size_t m_WriteCount = 0;
};

int run(int argc, char** argv)
{
    Script script;
    if (!parseArguments(argc, argv, script))
    {
        return usage();
    }
    // Blocked before the server exists: threads started later inherit the mask, which leaves the
    // signal to sigwait below instead of letting it end the process.
    const sigset_t stopSignals = orv::sim::standin::blockStopSignals();
    // Declared before the server, whose callback refers to it: locals are destroyed in reverse
    // order, so the server goes first.
    StandInAdapter adapter(script);
    ObjectServer server(script.m_Name, [&adapter](ObjectServer& self, ObjectServer::Request& request)
                        { adapter.handle(self, request); });
    // Printed only once the server is constructed, so whoever starts this program can wait for the
    // line before connecting.
    orv::sim::standin::printLine("karvex-wireless ready: " + script.m_Name);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-wireless", HELP, run, argc, argv);
}

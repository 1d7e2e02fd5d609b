// The remote device and the enumeration against an agent in this process that records the
// request bytes and answers scripted replies over the real channel.
#include "devices/local/RpcDownloadDevice.h"

#include "control/api/DownloadDeviceList.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IDownloadDevice.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/RpcDeviceEnumeration.h"
#include "devices/local/RpcProtocol.h"
#include "devices/local/RpcReply.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/Eventually.h"
#include "platform/testsupport/HostileEntry.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::common::ipc::ObjectServer;
using orv::common::logging::LogCapture;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using rpc::RpcDownloadDevice;
using Bytes = std::vector<uint8_t>;

namespace
{

// Wire bytes written by hand, independent of the product's buffer.
struct Wire
{
    // Writes the lowest byte first, so 0x1234 becomes 34 12 00 00. The value is made unsigned
    // before the shift, so a negative one goes out as its two's complement bytes: -1 becomes four
    // times ff.
    Wire& i32(int32_t value)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            m_Bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
        }
        return *this;
    }
    // The low half goes first, then the high half, which together gives eight bytes with the
    // lowest first: 5 becomes 05 followed by seven zeros.
    Wire& i64(int64_t value)
    {
        i32(static_cast<int32_t>(value & 0xffffffff));
        return i32(static_cast<int32_t>(value >> 32));
    }
    // A text is its length in four bytes and then its characters, with no terminator: "dsp"
    // becomes 03 00 00 00 'd' 's' 'p', seven bytes in all.
    Wire& str(const std::string& text)
    {
        i32(static_cast<int32_t>(text.size()));
        m_Bytes.insert(m_Bytes.end(), text.begin(), text.end());
        return *this;
    }
    Wire& raw(const Bytes& bytes)
    {
        m_Bytes.insert(m_Bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    /// Zero-filled to the area's size.
    Bytes area(size_t size) const
    {
        Bytes padded = m_Bytes;
        // resize also shortens: a size below the bytes already written would silently cut the
        // expected request, so each case must name an area at least as large as its fields.
        padded.resize(size, 0);
        return padded;
    }
    Bytes m_Bytes;
};

// The agent's end: records requests, answers each with the next scripted reply; without one
// it holds the request unanswered.
class ScriptedAgent
{
public:
    // The handler runs on the server's thread and records the request before it replies. A caller
    // that has its answer therefore already finds its request in requests(), which lets the tests
    // compare right after a call returns.
    ScriptedAgent()
        : m_Server(rpc::protocol::CHANNEL_NAME,
                   [this](ObjectServer& server, ObjectServer::Request& request)
                   {
                       std::lock_guard<std::mutex> lock(m_Mutex);
                       m_Requests.push_back(request.m_Data);
                       // With an empty script nothing is sent back and the caller keeps waiting.
                       // The test of the silent agent relies on this, so no default answer may be
                       // added here.
                       if (!m_Replies.empty())
                       {
                           const Bytes reply = m_Replies.front();
                           m_Replies.pop_front();
                           server.reply(request.m_ReplyId, reply.data(), reply.size());
                       }
                   })
    {
    }
    void reply(const Bytes& bytes)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Replies.push_back(bytes);
    }
    /// Drops the replies no request took.
    void dropReplies()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Replies.clear();
    }
    // Returns a copy made under the lock, so a test can index and compare it while the server's
    // thread goes on recording.
    std::vector<Bytes> requests() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    mutable std::mutex m_Mutex; // guards m_Replies and m_Requests
    std::deque<Bytes> m_Replies;
    std::vector<Bytes> m_Requests;
    ObjectServer m_Server; // last: its thread uses the members above
};

class RpcDownloadDeviceTest : public ::testing::Test
{
protected:
    // Members are set up in the order of their declaration: the channel directory, the agent that
    // serves the channel, and then this lookup by name. Moving m_pChannel ahead of m_Agent would
    // look the name up before its server was started.
    RpcDownloadDeviceTest() : m_pChannel(orv::common::ipc::getNamedObject(rpc::protocol::CHANNEL_NAME)) {}
    // Runs before the members are destroyed, so the channel object is given back while the agent
    // and the channel directory still exist.
    ~RpcDownloadDeviceTest() override { orv::common::ipc::unlinkObject(m_pChannel); }

    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    ScriptedAgent m_Agent;
    orv::common::ipc::Object* m_pChannel;
    // The agent reads the files it is named itself: they are regular files of the medium.
    orv::test::TemporaryDirectory m_Medium;
    const std::string m_Source = m_Medium.write("s", "image");
};

Bytes ok()
{
    return Wire().i32(0).m_Bytes;
}
// Status 1 followed by the message; the replies built by ok() carry the status alone. The commands
// that return values need their fields after the status as well.
Bytes error(const std::string& message)
{
    return Wire().i32(1).str(message).m_Bytes;
}

checksum::CheckSumData record()
{
    // 5 bytes in blocks of 4096 are one block, which matches the single checksum, so runScript
    // accepts this record. Changing the size or the number of checksums here would make the script
    // cases fail before anything is sent.
    return checksum::CheckSumData("5", {std::string(40, 'a')}, "4096", "CheckReadData", "8192");
}

// The record's bytes: size, checksum size, check point, type, count, each digest.
Bytes recordBytes()
{
    // The order on the wire differs from the constructor's: 8192, its last argument, comes ahead
    // of the type, and "CheckReadData" travels as 0. The 40 hex digits of the checksum become 20
    // bytes of 0xaa.
    return Wire().i64(5).i32(4096).i32(8192).i32(0).i32(1).raw(Bytes(20, 0xaa)).m_Bytes;
}

TEST_F(RpcDownloadDeviceTest, everyCommandSendsItsAreaWithTheRemoteIndexAndFields)
{
    // The 2 in the name is the device's own index, while 7 is the remote index that the requests
    // must carry as their second value. They differ so that a mix-up of the two would show.
    RpcDownloadDevice device("dsp#2", m_pChannel, 7);
    FakeDownloadStatusTracker tracker("dsp-app");
    // In the request this identifier becomes the text "abc 1 42 2 ", with a blank after each part
    // including the last, and without the device's name.
    const module::ModuleIdentifier abc("abc", device::DeviceIdentifier("dsp"), 1, 42, 2);
    // flash and runScript refuse a path that is no regular file, so the three files must really
    // exist before the cases run. Their content is not looked at by these checks.
    const std::string boot = m_Medium.write("boot.bin", "x");
    const std::string app = m_Medium.write("app.bin", "x");
    const std::string script = m_Medium.write("s.sh", "x");
    struct Case
    {
        const char* m_What;
        std::function<void()> m_Call;
        Bytes m_Reply;
        Bytes m_Request;
    };
    // Every request starts with the command's number and the remote index and is padded to the
    // area of that command, such as 2048 bytes for flash and script but 8 for write protection.
    // The destination "Default#Bootloader" is sent as "0", while "Default#Application" travels as
    // it is. The hardware version keeps just the low byte of its reply: 0x1234 gives 0x34.
    const std::vector<Case> cases{
        {"flash to the boot loader", [&] { device.flash(boot, "Default#Bootloader", record(), tracker); },
         ok(), Wire().i32(6).i32(7).str("dsp-app").str(boot).str("0").raw(recordBytes()).area(2048)},
        {"flash to the application", [&] { device.flash(app, "Default#Application", record(), tracker); },
         ok(),
         Wire()
             .i32(6)
             .i32(7)
             .str("dsp-app")
             .str(app)
             .str("Default#Application")
             .raw(recordBytes())
             .area(2048)},
        {"script", [&] { device.runScript(script, "arg", record(), 30, tracker); }, ok(),
         Wire().i32(7).i32(7).str("dsp-app").str(script).str("arg").raw(recordBytes()).i32(30).area(2048)},
        {"hardware version", [&] { EXPECT_EQ(0x34u, device.getDeviceHwVersion()); },
         Wire().i32(0).i32(0x1234).m_Bytes, Wire().i32(12).i32(7).area(32)},
        {"download type", [&] { EXPECT_EQ(2, device.getDownloadType(abc, "1024")); },
         Wire().i32(0).i32(2).m_Bytes, Wire().i32(13).i32(7).str("abc 1 42 2 ").str("1024").area(224)},
        {"installed modules", [&] { EXPECT_TRUE(device.getCurrentSwVersions().empty()); },
         Wire().i32(0).i32(0).m_Bytes, Wire().i32(14).i32(7).area(16)},
        {"image area",
         [&]
         {
             // Starting from 0 shows that the call filled all three from the reply. The size is
             // sent as -1 and read back unsigned, hence 0xffffffff.
             uint32_t area = 0, start = 0, size = 0;
             EXPECT_TRUE(device.getImageArea("ifs", area, start, size));
             EXPECT_EQ(3u, area);
             EXPECT_EQ(0x40000u, start);
             EXPECT_EQ(0xffffffffu, size);
         },
         Wire().i32(0).i32(3).i32(0x40000).i32(-1).m_Bytes, Wire().i32(15).i32(7).str("ifs").area(64)},
        {"write protection", [&] { EXPECT_TRUE(device.enableWriteProtect()); },
         Wire().i32(0).i32(1).i32(1).m_Bytes, Wire().i32(16).i32(7).area(8)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // The reply has to be queued first: the call blocks until the agent answers, and the agent
        // looks for a reply at the moment the request arrives.
        m_Agent.reply(c.m_Reply);
        const size_t before = m_Agent.requests().size();
        c.m_Call();
        // One call is exactly one request. The assertion also protects the next line, which takes
        // the last request as the one this call sent.
        ASSERT_EQ(before + 1, m_Agent.requests().size());
        EXPECT_EQ(c.m_Request, m_Agent.requests().back());
    }
    // The status tracker hears nothing: progress comes by the agent's events.
    EXPECT_TRUE(tracker.getProgress().empty());
    EXPECT_TRUE(tracker.getResults().empty());
    // Copies and deletions are no commands; a request larger than its area is never sent.
    device.fileCopy("a", "b", record(), tracker);
    device.dirDelete("a", "b", tracker);
    EXPECT_THROW(device.flash(std::string(3000, 's'), "d", record(), tracker), std::runtime_error);
    // The destination's 300 characters alone exceed the 224 bytes of this command's area, so the
    // call throws instead of sending a shortened request.
    EXPECT_THROW(device.getDownloadType(abc, std::string(300, 'd')), std::runtime_error);
    // Still one request per case: the copy, the deletion and both throwing calls added none.
    EXPECT_EQ(cases.size(), m_Agent.requests().size());
    EXPECT_EQ("dsp", device.getDeviceIdentifier().getName());
    EXPECT_EQ(2, device.getDeviceIdentifier().getIndex());
    EXPECT_EQ(0, device.getDeviceState());
    EXPECT_FALSE(device.isExternalDevice());
}

// The agent reads the image or script itself: a path that names no regular file of the
// medium, reached without a link, is refused before anything is sent.
TEST_F(RpcDownloadDeviceTest, aHostileFileOfTheMediumIsNeverHandedToTheAgent)
{
    using orv::test::HostileEntry;
    RpcDownloadDevice device("dsp#2", m_pChannel, 7);
    FakeDownloadStatusTracker tracker("dsp-app");
    orv::test::TemporaryDirectory unit;
    // A file outside the medium's folder. Together with its folder it is handed to
    // HostileEntry::make as material for the entries set up at the path under test.
    const std::string secret = unit.write("shadow", "of the unit");
    const std::string path = m_Medium.file("hostile");
    for (const HostileEntry::Kind kind : HostileEntry::all())
    {
        SCOPED_TRACE(HostileEntry::name(kind));
        // A kind that could not be set up is passed over and does not fail the test.
        if (!HostileEntry::make(kind, path, secret, unit.getPath()))
        {
            continue;
        }
        // flash and runScript are the two commands that name a file to the agent, so each kind is
        // tried with both.
        for (const auto& call :
             std::vector<std::function<void()>>{
                 [&] { device.flash(path, "Default#Application", record(), tracker); },
                 [&] { device.runScript(path, "", record(), 30, tracker); }})
        {
            try
            {
                call();
                ADD_FAILURE() << "handed over";
            }
            catch (const std::runtime_error& e)
            {
                // rfind with position 0 compares the start of the text only. The part after the
                // colon is the reason, which is left open here because the kinds differ.
                EXPECT_EQ(0u, std::string(e.what()).rfind("cannot read " + path + ": ", 0)) << e.what();
            }
        }
    }
    EXPECT_TRUE(m_Agent.requests().empty());
}

// A script's size comes from the medium, only its checksums are signed: a record whose size
// leaves one of them out is refused as the unit's own scripts are, before the agent hears of it.
TEST_F(RpcDownloadDeviceTest, aScriptWhoseSizeLeavesAChecksumOutIsNeverSent)
{
    RpcDownloadDevice device("dsp", m_pChannel, 0);
    FakeDownloadStatusTracker tracker("dsp-app");
    const std::string a(40, 'a');
    const std::string b(40, 'b');
    const struct
    {
        const char* m_What;
        // The size in blocks of 4096, rounded up, has to equal the number of checksums: 5 bytes
        // are one block, 4097 are two, 8192 are exactly two and 0 are none. The type "skip" does
        // not lift this rule.
        checksum::CheckSumData m_Record;
        const char* m_Line; // the level-5 line of a refusal
    } cases[] = {
        {"size 0 with one checksum", checksum::CheckSumData("0", {a}, "4096", "CheckReadData", ""),
         "of 0 bytes does not cover its 1 checksums"},
        {"one block with two checksums", checksum::CheckSumData("5", {a, b}, "4096", "CheckReadData", ""),
         "of 5 bytes does not cover its 2 checksums"},
        {"two blocks with one checksum", checksum::CheckSumData("4097", {a}, "4096", "skip", ""),
         "of 4097 bytes does not cover its 1 checksums"},
        {"no checksums but a size", checksum::CheckSumData("5", {}, "4096", "CheckReadData", ""),
         "of 5 bytes does not cover its 0 checksums"},
        {"one block per checksum", record(), nullptr},
        {"two whole blocks", checksum::CheckSumData("8192", {a, b}, "4096", "CheckReadData", ""), nullptr},
        {"no checksums and no size", checksum::CheckSumData(), nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // A fresh capture for each case, so that a line logged by an earlier case cannot satisfy
        // the check below.
        LogCapture capture;
        const size_t sent = m_Agent.requests().size();
        m_Agent.reply(ok()); // a script sent by mistake is answered, not left waiting
        // errorOf gives an empty text for a call that does not throw, which is what the accepted
        // records expect.
        EXPECT_EQ(c.m_Line == nullptr ? "" : "Executing script failed : Invalid checksum",
                  orv::test::errorOf([&] { device.runScript(m_Source, "arg", c.m_Record, 30, tracker); }));
        // A refused script leaves its reply in the queue. Kept there, it would answer a request of
        // a later case and shift the replies from then on.
        m_Agent.dropReplies();
        // An accepted script adds one request. A refused one adds none, which shows that the check
        // comes ahead of the sending.
        EXPECT_EQ(sent + (c.m_Line == nullptr ? 1 : 0), m_Agent.requests().size());
        if (c.m_Line != nullptr)
        {
            EXPECT_TRUE(capture->contains("RpcDownloadDevice::runScript: " + m_Source + " " + c.m_Line));
        }
    }
}

TEST_F(RpcDownloadDeviceTest, anErrorStatusThrowsTheAgentsMessageAndOtherStatusesSucceed)
{
    RpcDownloadDevice device("dsp", m_pChannel, 0);
    FakeDownloadStatusTracker tracker;
    const module::ModuleIdentifier abc("abc", device::DeviceIdentifier("dsp"), 1, 42, 2);
    uint32_t a = 0, b = 0, c = 0;
    // The first text is more than a label: for the entries that begin with "RpcDownloadDevice::"
    // it is also the start of the log line expected after a refusal. Renaming such an entry
    // changes what the test asks for.
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"flash", [&] { device.flash(m_Source, "d", record(), tracker); }},
        {"script", [&] { device.runScript(m_Source, "d", record(), 0, tracker); }},
        {"RpcDownloadDevice::getDeviceHwVersion()", [&] { device.getDeviceHwVersion(); }},
        {"RpcDownloadDevice::getDownloadType()", [&] { device.getDownloadType(abc, "d"); }},
        {"RpcDownloadDevice::getCurrentSwVersions()", [&] { device.getCurrentSwVersions(); }},
        {"RpcDownloadDevice::getImageArea()", [&] { device.getImageArea("x", a, b, c); }},
    };
    for (const auto& call : calls)
    {
        SCOPED_TRACE(call.first);
        LogCapture capture;
        m_Agent.reply(error("refused"));
        try
        {
            call.second();
            ADD_FAILURE() << "no exception";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ("refused", std::string(e.what()));
        }
        // The four queries log the agent's message as well as throwing it; flash and script only
        // throw. Comparing query with the result of contains checks both directions, so an added
        // line for flash would fail too.
        const bool query = std::string(call.first).rfind("RpcDownloadDevice::", 0) == 0;
        EXPECT_EQ(query, capture->contains(std::string(call.first) + " return with error: refused"));
    }
    // A message longer than the 32-byte reply area arrives cut.
    m_Agent.reply(error("the hardware version cannot be read now"));
    try
    {
        // Status and length take 8 of the 32 bytes, which leaves 24 characters: "the hardware
        // version can". The announced length of 39 goes beyond what arrived, yet the call reports
        // the shortened message and not a broken reply.
        device.getDeviceHwVersion();
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ("the hardware version can", std::string(e.what()));
    }

    // Write protection turns the error into false, with both lines.
    LogCapture capture;
    m_Agent.reply(error("busy"));
    EXPECT_FALSE(device.enableWriteProtect());
    EXPECT_TRUE(capture->contains("RpcDownloadDevice::enableWriteProtect() return with error: busy"));
    EXPECT_TRUE(capture->contains("RpcDownloadDevice::enableWriteProtect() rpc error : busy"));

    // Status 2 is no error.
    m_Agent.reply(Wire().i32(2).m_Bytes);
    // A throw would end the test here, so coming back is the check. The next call shows that the
    // fields after such a status are still read: 9 is returned as the type.
    device.flash(m_Source, "d", record(), tracker);
    m_Agent.reply(Wire().i32(2).i32(9).m_Bytes);
    EXPECT_EQ(9, device.getDownloadType(abc, "d"));
}

TEST_F(RpcDownloadDeviceTest, writeProtectionIsOnOrTheDeviceHasNoFlash)
{
    RpcDownloadDevice device("dsp", m_pChannel, 0);
    const struct
    {
        int32_t m_Result;
        int32_t m_Flash;
        bool m_Expected;
        // The line expected in the log, or nullptr where the case asks for none.
        const char* m_Line;
    } cases[] = {{1, 1, true, nullptr},
                 {0, 1, false, "RpcDownloadDevice::enableWriteProtect() dsp error setting Write Protection"},
                 {0, 0, true, "RpcDownloadDevice::enableWriteProtect() dsp is no Flash"}};
    // A result of 1 with flash 1 means success, and 0 with flash 1 is a failure. With flash 0 the
    // result of 0 still counts as success, as there is nothing to protect.
    for (const auto& c : cases)
    {
        LogCapture capture;
        m_Agent.reply(Wire().i32(0).i32(c.m_Result).i32(c.m_Flash).m_Bytes);
        EXPECT_EQ(c.m_Expected, device.enableWriteProtect()) << c.m_Result << " " << c.m_Flash;
        if (c.m_Line != nullptr)
        {
            EXPECT_TRUE(capture->contains(c.m_Line));
        }
    }
}

TEST_F(RpcDownloadDeviceTest, theModuleListEndsAtTheCountOrWhereTheReplyEnds)
{
    // The index 1 comes from this name. It is expected in the device identifier of each module
    // listed below, although the reply carries no device at all.
    RpcDownloadDevice device("dsp#1", m_pChannel, 0);
    // Three announced, two sent: the list ends with the reply.
    m_Agent.reply(
        Wire().i32(0).i32(3).str("boot").i32(0x101).i32(7).i32(1).str("app").i32(2).i32(-1).i32(2).m_Bytes);
    std::vector<module::ModuleIdentifier> modules = device.getCurrentSwVersions();
    ASSERT_EQ(2u, modules.size());
    // The module's hardware value 0x101 is reduced to its low byte, 1, as in the query for the
    // hardware version.
    EXPECT_EQ(module::ModuleIdentifier("boot", device::DeviceIdentifier("dsp", 1), 1, 7, 1), modules[0]);
    // The version is unsigned, so the -1 of the reply appears as 0xffffffff.
    EXPECT_EQ(module::ModuleIdentifier("app", device::DeviceIdentifier("dsp", 1), 2, 0xffffffffu, 2),
              modules[1]);

    // One announced, two sent: one.
    m_Agent.reply(Wire().i32(0).i32(1).str("a").i32(0).i32(1).i32(2).str("b").i32(0).i32(1).i32(2).m_Bytes);
    EXPECT_EQ(1u, device.getCurrentSwVersions().size());

    // More than the 1000-byte area: the modules that fit whole.
    Wire many;
    many.i32(0).i32(100);
    for (int i = 0; i < 100; ++i)
    {
        // Counting from 100 keeps each name nine characters long, so each module takes the same 25
        // bytes: 4 for the length, 9 for the name and 12 for the three numbers.
        many.str("module" + std::to_string(100 + i)).i32(0).i32(i).i32(2);
    }
    m_Agent.reply(many.m_Bytes);
    modules = device.getCurrentSwVersions();
    // Status and count use 8 bytes, and the other 992 hold 39 whole modules of 25 bytes. The 40th
    // is cut and dropped without an error, so the last one is number 38, "module138".
    ASSERT_EQ((1000u - 8u) / 25u, modules.size());
    EXPECT_EQ("module138", modules.back().getModuleName());
}

TEST_F(RpcDownloadDeviceTest, aReplyThatDoesNotHoldItsFieldsIsAnErrorOfThatCommand)
{
    RpcDownloadDevice device("dsp", m_pChannel, 0);
    FakeDownloadStatusTracker tracker;
    // Zero until a call writes them. The shortened image area reply holds the values 1 and 2, so
    // the sum checked at the end would show it if the failed call had passed them on.
    uint32_t a = 0, b = 0, c = 0;
    const struct
    {
        const char* m_What;
        Bytes m_Reply;
        std::function<void()> m_Call;
    } cases[] = {
        {"empty reply", {}, [&] { device.flash(m_Source, "d", record(), tracker); }},
        {"error without its message", Wire().i32(1).i32(500).m_Bytes,
         [&] { device.runScript(m_Source, "d", record(), 1, tracker); }},
        {"no hardware version", Wire().i32(0).m_Bytes, [&] { device.getDeviceHwVersion(); }},
        {"image area cut short", Wire().i32(0).i32(1).i32(2).m_Bytes,
         [&] { device.getImageArea("x", a, b, c); }},
        {"negative module count", Wire().i32(0).i32(-5).m_Bytes, [&] { device.getCurrentSwVersions(); }},
        {"module name longer than the reply", Wire().i32(0).i32(1).i32(0x7fffffff).m_Bytes,
         [&] { device.getCurrentSwVersions(); }},
        {"module cut inside", Wire().i32(0).i32(1).str("abc").i32(1).m_Bytes,
         [&] { device.getCurrentSwVersions(); }},
    };
    // Inside the loop c is the case and hides the number c above. The calls were built before and
    // still refer to the number.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        m_Agent.reply(c.m_Reply);
        EXPECT_THROW(c.m_Call(), rpc::RpcReplyError);
    }
    m_Agent.reply(Wire().i32(0).m_Bytes);
    // The status alone, without the two fields, is a broken reply too, but this command reports it
    // by returning false where the others throw.
    EXPECT_FALSE(device.enableWriteProtect());
    // Outside the image area call the out-values stay as they were.
    EXPECT_EQ(0u, a + b + c);
}

TEST_F(RpcDownloadDeviceTest, aSilentAgentEndsTheWaitAfterTheBoundOfTheCommand)
{
    RpcDownloadDevice device("dsp", m_pChannel, 0);
    FakeDownloadStatusTracker tracker;
    // Time stands still until the test moves it, so waits of up to 30 minutes pass quickly and end
    // at an exact moment.
    orv::common::time::FakeClock clock;
    const struct
    {
        const char* m_What;
        // In milliseconds. A script's own time-out is given in seconds and gets 60 s on top: 100 s
        // become 160000. A time-out of 0 means the same 30 minutes as for flash, not an immediate
        // end.
        uint64_t m_Bound;
        const char* m_Error;
        std::function<void()> m_Call;
    } cases[] = {
        {"flash", 30 * 60 * 1000, "Flash Error", [&] { device.flash(m_Source, "d", record(), tracker); }},
        {"script without a time-out", 30 * 60 * 1000, "Flash Error",
         [&] { device.runScript(m_Source, "d", record(), 0, tracker); }},
        {"script of 100 s", 100000 + 60000, "Flash Error",
         [&] { device.runScript(m_Source, "d", record(), 100, tracker); }},
        {"query", 60000, "command not finished", [&] { device.getDeviceHwVersion(); }},
    };
    const std::string calling = "test.caller";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        const size_t sent = m_Agent.requests().size();
        // Empty until the call has ended, then "" for a normal return or the message of the
        // exception. It is written on the caller's thread and read after call.get(), which puts
        // the two in order.
        std::optional<std::string> thrown;
        std::future<void> call = orv::test::asyncNamed(calling,
                                                       [&]
                                                       {
                                                           try
                                                           {
                                                               c.m_Call();
                                                               thrown = "";
                                                           }
                                                           catch (const std::runtime_error& e)
                                                           {
                                                               thrown = e.what();
                                                           }
                                                       });
        // The call has taken its deadline once its request is at the agent.
        ASSERT_TRUE(orv::test::eventually([&] { return m_Agent.requests().size() == sent + 1; }));
        // The bound is measured from the clock's present value. That is right only because the
        // clock has not moved since the call took its deadline, so this must stay behind the wait
        // for the request.
        EXPECT_EQ("", orv::test::timeOutAt(
                          clock, calling, clock.nowMillis(), c.m_Bound,
                          [&call] { return orv::test::isReady(call); }, 60000));
        call.get();
        EXPECT_EQ(c.m_Error, thrown.value_or("(none)"));
    }
    // Write protection stays false rather than throwing, once the query's bound has passed.
    const size_t sent = m_Agent.requests().size();
    std::future<void> call =
        orv::test::asyncNamed(calling, [&] { EXPECT_FALSE(device.enableWriteProtect()); });
    ASSERT_TRUE(orv::test::eventually([&] { return m_Agent.requests().size() == sent + 1; }));
    EXPECT_EQ("", orv::test::timeOutAt(clock, calling, clock.nowMillis(), 60000,
                                       [&call] { return orv::test::isReady(call); }));
    call.get();
}

class RpcDeviceEnumerationTest : public RpcDownloadDeviceTest
{
protected:
    bool enumerate() { return rpc::enumerateRpcDevices(m_Logger, m_pChannel, &m_Registry); }
    std::vector<std::string> registered() const
    {
        std::vector<std::string> names;
        for (const auto& entry : m_Registry.getDownloadDevices())
        {
            // The names come in the registry's order, which need not be that of the reply. A test
            // that compares them has to sort first.
            names.push_back(entry.first.toString());
        }
        return names;
    }
    orv::common::logging::Logger m_Logger{"orv.system.zuru"};
    device::GuardedDownloadDeviceList m_Registry;
};

TEST_F(RpcDeviceEnumerationTest, registersOneDevicePerNameWithItsPositionAsRemoteIndex)
{
    LogCapture capture;
    m_Agent.reply(Wire().i32(0).i32(3).str("dsp").str("gw#1").str("amp").m_Bytes);
    EXPECT_TRUE(enumerate());
    // The enumeration's request is its number alone, which fills the 4-byte area: it is addressed
    // to no single device and so has no remote index.
    EXPECT_EQ(Wire().i32(5).area(4), m_Agent.requests().at(0));
    std::vector<std::string> names = registered();
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"amp", "dsp", "gw#1"}), names);
    EXPECT_TRUE(capture->contains("Get 3 devices from main processor:"));
    EXPECT_TRUE(capture->contains("Device 1:gw#1"));

    // The remote index travels in the device's later requests.
    for (const auto& [name, index] : std::vector<std::pair<std::string, int32_t>>{{"amp", 2}, {"gw#1", 1}})
    {
        const auto device = m_Registry.getDownloadDevices().getDevice(name);
        ASSERT_FALSE(device.isNull()) << name;
        // The agent needs a scripted answer for the query that follows; the value itself is not
        // looked at, only the request it answers.
        m_Agent.reply(Wire().i32(0).i32(4).m_Bytes);
        device->getDeviceHwVersion();
        // The index is the position in the reply, counted from 0: "dsp" 0, "gw#1" 1, "amp" 2. It
        // is not taken from the name, as "amp" carries no number and still gets 2.
        EXPECT_EQ(Wire().i32(12).i32(index).area(32), m_Agent.requests().back()) << name;
    }
}

TEST_F(RpcDeviceEnumerationTest, anEmptyListIsReadAndEveryFailureRegistersNothing)
{
    const struct
    {
        const char* m_What;
        Bytes m_Reply;
        bool m_Read;
        size_t m_Devices;
        const char* m_Line;
    } cases[] = {
        {"one device", Wire().i32(0).i32(1).str("dsp").m_Bytes, true, 1,
         "Get 1 devices from main processor:"},
        {"no device", Wire().i32(0).i32(0).m_Bytes, true, 0, "Get 0 devices from main processor:"},
        {"error status", Wire().i32(1).i32(1).str("x").m_Bytes, false, 0,
         "Error in device enumeration in main processor"},
        {"name beyond the reply", Wire().i32(0).i32(2).str("dsp").i32(40).m_Bytes, false, 0,
         "Error in device enumeration in main processor"},
        {"no count", Wire().i32(0).m_Bytes, false, 0, "Error in device enumeration in main processor"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.m_What);
        // Each case has its own registry, so devices from the first case do not count in the next,
        // and m_Registry stays empty for the check at the end.
        device::GuardedDownloadDeviceList registry;
        LogCapture capture;
        m_Agent.reply(c.m_Reply);
        EXPECT_EQ(c.m_Read, rpc::enumerateRpcDevices(m_Logger, m_pChannel, &registry));
        const auto devices = registry.getDownloadDevices();
        // In the case of the name beyond the reply, "dsp" is complete and still not registered:
        // the list counts as a whole or not at all. A device's module list differs here, as it
        // keeps the whole entries before the cut.
        EXPECT_EQ(c.m_Devices, static_cast<size_t>(std::distance(devices.begin(), devices.end())));
        EXPECT_TRUE(capture->contains(c.m_Line));
    }
    LogCapture capture;
    // Without a channel the call returns false and logs its own line, different from the one for a
    // reply that cannot be used.
    EXPECT_FALSE(rpc::enumerateRpcDevices(m_Logger, nullptr, &m_Registry));
    EXPECT_TRUE(capture->contains("Communication error, no main processor devices available!"));
    EXPECT_TRUE(registered().empty());
}

} // namespace

// The stand-in agent in-process, behind the product's device: what it flashes is the medium
// file's signed bytes alone, whatever the file becomes once they were checked.
#include "sim/agent/DownloadAgent.h"

#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/local/RpcDownloadDevice.h"
#include "devices/local/RpcProtocol.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/ipc/Ipc.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/MediumTampering.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::sim::agent::DownloadAgent;
using orv::test::errorOf;
using orv::test::Tampering;
using orv::test::TemporaryDirectory;
using progress::FakeDownloadStatusTracker;
using rpc::RpcDownloadDevice;

namespace
{

// Drives an RpcDownloadDevice against a DownloadAgent in the same process and judges each case by
// the error the call throws and by the files the agent leaves below m_Root. The fixture starts the
// agent, opens its channel and puts the device on top, in that order. Each test walks a table of
// cases that write a source file, make one call and compare the whole outcome. The agent's report
// callback lets a flash case change the source while the call is running.
constexpr uint32_t BLOCK = 4096;
constexpr uint32_t APPLICATION = 0x40000;

// The record of content in blocks of BLOCK bytes, with size as its FileSize.
checksum::CheckSumData recordOf(const std::string& content, const std::string& checkType, uint64_t size)
{
    // The checksums come from content, while size may disagree with them: an image of 8696 bytes
    // has blocks of 4096, 4096 and 504 bytes, and a size of 4096 reaches only the first.
    checksum::CheckSumData record = orv::sim::standin::test::checkRecordOf(content, checkType, BLOCK);
    record.setFileSize(size);
    return record;
}

checksum::CheckSumData recordOf(const std::string& content)
{
    return recordOf(content, "CheckReadData", content.size());
}

// A record of size bytes and no checksums.
checksum::CheckSumData uncheckedRecord(uint64_t size)
{
    return checksum::CheckSumData(std::to_string(size), {}, std::to_string(BLOCK), "skip", "");
}

// Members are destroyed in reverse order, so the agent goes before m_OnStart, which its callback
// reads, and before the directories it works in. Whatever the callback uses must stay declared
// above m_pAgent.
class DownloadAgentTest : public ::testing::Test
{
protected:
    DownloadAgentTest()
    {
        DownloadAgent::Options options;
        options.m_Root = m_Root.getPath();
        options.m_Devices = {"dsp"};
        // Runs on the agent's worker, between the check of a file and its use.
        options.m_Report = [this](const std::string& line)
        {
            if (m_OnStart && line.find(" started") != std::string::npos)
            {
                m_OnStart();
                m_OnStart = nullptr;
            }
        };
        // The agent has to serve its name before the channel is opened. Without a bus it sends no
        // events, so the outcome shows only in the reply and the files.
        m_pAgent = std::make_unique<DownloadAgent>(options, nullptr);
        m_pChannel = orv::common::ipc::getNamedObject(rpc::protocol::CHANNEL_NAME);
        m_pDevice = std::make_unique<RpcDownloadDevice>("dsp", m_pChannel, 0);
    }
    ~DownloadAgentTest() override
    {
        // The device was given m_pChannel, so it goes before the object is unlinked.
        m_pDevice.reset();
        orv::common::ipc::unlinkObject(m_pChannel);
    }

    std::string image() const { return TemporaryDirectory::read(m_pAgent->imagePath("dsp")); }
    std::string scripts() const
    {
        // Until a script is taken there is no log, and read gives "<missing>"; that counts as an
        // empty log.
        const std::string log = TemporaryDirectory::read(m_pAgent->scriptLogPath("dsp"));
        return log == "<missing>" ? std::string() : log;
    }

    orv::qnx::testsupport::ScopedChannelDirectory m_Channels;
    TemporaryDirectory m_Root;
    TemporaryDirectory m_Medium;
    std::function<void()> m_OnStart; // the agent's worker, while the test's call waits
    std::unique_ptr<DownloadAgent> m_pAgent;
    orv::common::ipc::Object* m_pChannel = nullptr;
    std::unique_ptr<RpcDownloadDevice> m_pDevice;
};

TEST_F(DownloadAgentTest, AFlashWritesExactlyTheSignedBytesOrNothing)
{
    // The length 4 is needed because the literal begins with a NUL, which would otherwise give an
    // empty string. The total of 4 + 8192 + 500 = 8696 bytes leaves a partial last block.
    const std::string signedImage = std::string("\x00\x6e\x00\x00", 4) + std::string(2 * BLOCK + 500, 's');
    const std::string foreign(300, 'X');
    // Fills the whole image file, so a byte written outside the expected range shows up against
    // the k bytes.
    const std::string previous(DownloadAgent::IMAGE_SIZE, 'k');
    struct Case
    {
        const char* name;
        std::optional<Tampering> before; // done to the file before the flash
        std::optional<Tampering> after;  // done once the agent checked it, before it writes
        checksum::CheckSumData record;
        std::string error; // empty: the signed bytes are flashed
    };
    const std::string source = m_Medium.file("app.bin");
    // In the size rows, 4096 covers one of three checksums and 0 covers none, so both are refused;
    // 8697 is one byte more than the file holds and fails while reading.
    const Case cases[] = {
        {"a tail", Tampering::Tail, std::nullopt, recordOf(signedImage), ""},
        {"rewritten after the check", std::nullopt, Tampering::InPlace, recordOf(signedImage), ""},
        {"renamed over after the check", std::nullopt, Tampering::Renamed, recordOf(signedImage), ""},
        {"a tail, checked after writing", Tampering::Tail, std::nullopt,
         recordOf(signedImage, "CheckWrittenData", signedImage.size()), ""},
        {"a tail, no checksums", Tampering::Tail, std::nullopt, uncheckedRecord(signedImage.size()), ""},
        {"rewritten before the check", Tampering::InPlace, std::nullopt, recordOf(signedImage),
         "checksum mismatch of " + source},
        {"a size that leaves checksums unchecked", Tampering::Tail, std::nullopt,
         recordOf(signedImage, "CheckReadData", BLOCK),
         source + ": a size of 4096 bytes leaves checksums of its record unchecked"},
        {"checksums with no size", Tampering::Tail, std::nullopt, recordOf(signedImage, "CheckReadData", 0),
         source + ": a size of 0 bytes leaves checksums of its record unchecked"},
        {"no size, no checksums", Tampering::Tail, std::nullopt, checksum::CheckSumData(),
         "input file length is 0 Byte"},
        {"shorter than its record", std::nullopt, std::nullopt, uncheckedRecord(signedImage.size() + 1),
         "cannot read " + source + ": FileReadError"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both files are rewritten for every case, so no earlier flash or tampering carries over.
        m_Root.write("orv/sim/agent/dsp.img", previous);
        m_Medium.write("app.bin", signedImage);
        if (c.before)
        {
            orv::test::tamper(source, *c.before, foreign);
        }
        if (c.after)
        {
            // The captured references stay valid because flash returns only once the agent has
            // answered.
            m_OnStart = [&] { orv::test::tamper(source, *c.after, foreign + signedImage); };
        }
        FakeDownloadStatusTracker tracker("dsp-app");
        const std::string error =
            errorOf([&] { m_pDevice->flash(source, "Default#Application", c.record, tracker); });
        // A flash refused before it starts would leave the hook set, and it must not fire in a
        // later case.
        m_OnStart = nullptr;
        const std::string after = image();
        if (c.error.empty())
        {
            EXPECT_EQ("", error);
            std::string expected = previous;
            // Only the 8696 bytes from 0x40000 on may change; the k bytes behind them must
            // survive, which is how a written tail would be noticed.
            expected.replace(APPLICATION, signedImage.size(), signedImage);
            // Compared as a bool, so that a mismatch prints the message and not two whole images.
            EXPECT_TRUE(after == expected) << "the image differs from the signed bytes";
        }
        else
        {
            // Matches a prefix, so the message may carry further detail.
            EXPECT_EQ(0u, error.rfind(c.error, 0)) << error;
            EXPECT_TRUE(after == previous) << "the image was written";
        }
    }
}

TEST_F(DownloadAgentTest, AScriptIsTakenOnlyWhenEveryChecksumOfItsRecordMatched)
{
    // 22 + 4096 = 4118 bytes, hence two blocks. The "changed" case swaps the first 19 bytes for 19
    // others, so the length stays the same and only a checksum can tell.
    const std::string script = "#!/bin/sh\necho signed\n" + std::string(BLOCK, '#');
    const std::string source = m_Medium.file("pre.sh");
    const struct
    {
        const char* name;
        std::string onMedium;
        checksum::CheckSumData record;
        std::string error; // empty: taken
    } cases[] = {
        {"as signed, with a tail", script + "rm -rf /\n", recordOf(script), ""},
        {"changed", "#!/bin/sh\nrm -rf /\n" + script.substr(19), recordOf(script),
         "checksum mismatch of " + source},
        // A size that leaves checksums out never reaches the agent: the service refuses it first.
        {"checksums with no size", script, recordOf(script, "CheckReadData", 0),
         "Executing script failed : Invalid checksum"},
        {"a size short of its checksums", script, recordOf(script, "CheckReadData", 10),
         "Executing script failed : Invalid checksum"},
    };
    // Grows over the cases because the log is appended to and not reset; a refused script must
    // leave it as it was.
    std::string taken;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Medium.write("pre.sh", c.onMedium);
        FakeDownloadStatusTracker tracker("dsp-pre");
        const std::string error =
            errorOf([&] { m_pDevice->runScript(source, "--fast", c.record, 30, tracker); });
        if (c.error.empty())
        {
            EXPECT_EQ("", error);
            taken += source + " --fast 30\n";
        }
        else
        {
            EXPECT_EQ(c.error, error);
        }
        EXPECT_EQ(taken, scripts());
    }
}

} // namespace

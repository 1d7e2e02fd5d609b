/*
 * Builds the firmware texts that the co-controller tests flash, and runs updates against a
 * controller in a child process. A test calls startController first, then startDevice for the
 * front device or makes a device of its own. errorOfUpdate and errorOfFlash return the failure as
 * text, empty on success, and the files the controller writes then show what it took.
 */
#include "sim/cocontroller/tests/CoControllerTestSupport.h"

#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "files/crypto/CryptoLib.h"
#include "platform/testsupport/DriveFakeTime.h"
#include "sim/standin/testsupport/FirmwareTexts.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>

namespace orv::sim::cocontroller::test
{

namespace
{
// The thread a flash runs on, for the fake time it waits on.
const char* const UPDATE_THREAD = "test.cocontroller.flash";
// Real time between two steps of fake time, which the bus's own timers can follow.
constexpr std::chrono::milliseconds STEP_PACE{50};
} // namespace

using orv::sim::standin::test::checkRecordOf;
using orv::sim::standin::test::hexText;
using orv::sim::standin::test::sRecordsOf;
using orv::test::ChildProgram;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::FrontDevice;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using Commands = orv::velmora::system::swdownload::device::FrontControllerCommands;

// Blank bytes are 0xFF. The pattern from 0xB000 up mixes in the high address byte, since a * 7
// alone repeats every 256 bytes in its low byte; at 0xB001 it gives 0x07 ^ 0xB0 = 0xB7.
Bytes firmwareImage()
{
    Bytes image(Commands::MEMORY_SIZE, 0xFF);
    for (uint32_t a = 0xB000; a < Commands::MEMORY_SIZE; ++a)
    {
        image[a] = static_cast<uint8_t>((a * 7) ^ (a >> 8));
    }
    std::fill(image.begin() + 0xC000, image.begin() + 0xC100, 0xFF);
    std::fill(image.begin() + 0xFD00, image.begin() + 0xFD40, 0xFF);
    return image;
}

// Makes an Intel HEX data record. Address 0x0110 with the bytes 11 22 gives :02011000112200, where
// the closing 00 is fixed and not computed.
std::string hexRecord(uint32_t address, const Bytes& data)
{
    std::string record = ":" + hexText(static_cast<uint32_t>(data.size()), 2) + hexText(address, 4) + "00";
    for (uint8_t byte : data)
    {
        record += hexText(byte, 2);
    }
    return record + "00\r\n";
}

// The first 16 characters of the key text are the AES key, so the text must not be shorter.
// Passing the last cipher block of an earlier text as iv continues from it.
std::string cipherOf(const std::string& text, const std::string& keyText, const Bytes& iv)
{
    const orv::velmora::cryptolib::ByteVectorPtr cipher = orv::velmora::cryptolib::aesCrypt(
        Bytes(text.begin(), text.end()), Bytes(keyText.begin(), keyText.begin() + 16), iv, true);
    return std::string(cipher->begin(), cipher->end());
}

// Makes the same frames twice, as hex text for the firmware file and as bytes to compare with. A
// count of 4 with step 29 gives the data 4, 33, 62 and 91.
TouchFirmware touchFirmware(const std::vector<uint32_t>& counts, uint32_t step)
{
    TouchFirmware firmware;
    for (const uint32_t count : counts)
    {
        firmware.m_Text += hexText(count, 4);
        firmware.m_Frames.push_back(static_cast<uint8_t>(count >> 8));
        firmware.m_Frames.push_back(static_cast<uint8_t>(count));
        for (uint32_t i = 0; i < count; ++i)
        {
            const auto byte = static_cast<uint8_t>(i * step + count);
            firmware.m_Text += hexText(byte, 2);
            firmware.m_Frames.push_back(byte);
        }
    }
    return firmware;
}

// Members are initialised in the order the class declares them. The text needs the image and the
// file needs the text, so that order must be kept.
CoControllerStandInFixture::CoControllerStandInFixture()
    : m_MemoryPath(m_Directory.file("front.img")), m_ProxMemoryPath(m_Directory.file("prox.img")),
      m_TouchFirmwarePath(m_Directory.file("touch-received.bin")), m_Firmware(firmwareImage()),
      m_FirmwareText(sRecordsOf(m_Firmware, [](uint32_t, bool blank) { return !blank; })),
      m_FirmwarePath(m_Directory.write("front.s19", m_FirmwareText))
{
}

CoControllerStandInFixture::~CoControllerStandInFixture() = default;

// Waiting for the ready line keeps a device made afterwards from sending requests before the
// controller can answer them.
void CoControllerStandInFixture::startController(const std::vector<std::string>& switches)
{
    std::vector<std::string> arguments = {m_Bus.m_Url,        "--image",        m_MemoryPath,
                                          "--prox-image",     m_ProxMemoryPath, "--touch-firmware",
                                          m_TouchFirmwarePath};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    m_pController = std::make_unique<ChildProgram>(
        ChildProgram::builtProgram("sim/cocontroller/karvex-cocontroller"), arguments);
    expectLine("karvex-cocontroller ready");
}

void CoControllerStandInFixture::startDevice()
{
    m_pDevice =
        std::make_unique<FrontDevice>("front", &m_Bus.m_Unit, &m_Bus.m_Serializer, [] { return 0x03u; });
}

void CoControllerStandInFixture::expectLine(const std::string& text)
{
    EXPECT_TRUE(m_pController->skipToLine(text)) << "no line " << text;
}

Bytes CoControllerStandInFixture::memory(uint32_t start, uint32_t end) const
{
    const std::string content = TemporaryDirectory::read(m_MemoryPath);
    return Bytes(content.begin() + start, content.begin() + end);
}

// The flash runs on its own named thread so that this one can move the fake clock. It uses the
// arguments by reference, so get() must be reached before they go.
std::string CoControllerStandInFixture::errorOfFlash(IDefaultDownloadDevice& device, const std::string& path,
                                                     const std::string& destination,
                                                     const CheckSumData& record,
                                                     FakeDownloadStatusTracker& tracker, uint32_t clockStep)
{
    std::future<std::string> update = orv::test::asyncNamed(
        UPDATE_THREAD, [&] { return errorOf([&] { device.flash(path, destination, record, tracker); }); });
    if (clockStep != 0)
    {
        // A step each time the update waits again, but at most one per STEP_PACE of real time.
        auto lastStep = std::chrono::steady_clock::now();
        orv::test::driveFakeTime(m_Clock, UPDATE_THREAD, clockStep, update,
                                 orv::test::FakeTimeSteps::NO_FAKE_LIMIT,
                                 [&lastStep]
                                 {
                                     const auto now = std::chrono::steady_clock::now();
                                     // lastStep begins at the current time, so even the first step
                                     // waits 50 ms, and four steps take at least 200 ms of real
                                     // time.
                                     if (now - lastStep < STEP_PACE)
                                     {
                                         return false;
                                     }
                                     // A yes lets a step go at once.
                                     lastStep = now;
                                     return true;
                                 });
    }
    return update.get();
}

// Pass true when the update has to run into time-outs; otherwise the step is 0 and the fake clock
// stands still.
std::string CoControllerStandInFixture::errorOfUpdate(const std::string& destination, bool expectTimeOuts)
{
    return errorOfFlash(*m_pDevice, m_FirmwarePath, destination, checkRecordOf(m_FirmwareText), m_Tracker,
                        expectTimeOuts ? 3000 : 0);
}

} // namespace orv::sim::cocontroller::test

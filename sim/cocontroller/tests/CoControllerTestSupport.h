#ifndef KARVEX_SIM_COCONTROLLER_TESTS_COCONTROLLERTESTSUPPORT_H
#define KARVEX_SIM_COCONTROLLER_TESTS_COCONTROLLERTESTSUPPORT_H

// The front, touch and proximity controller devices against the stand-in controller process
// (karvex-cocontroller), over the stand-in bus manager of the test, on fake time.
#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "devices/cocontroller/FrontDevice.h"
#include "files/checksum/CheckSumData.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/ChildProgram.h"
#include "platform/testsupport/ErrorOf.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "sim/standin/testsupport/UnitBus.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orv::sim::cocontroller::test
{

using Bytes = std::vector<uint8_t>;
using orv::test::errorOf;

/// A pattern over the whole front controller memory, a blank stretch inside every area.
Bytes firmwareImage();

/// One Intel HEX data record of data at address, ended by CR LF.
std::string hexRecord(uint32_t address, const Bytes& data);

/// The text enciphered as a touch or proximity firmware file is, with the key text's first
/// 16 characters; with the last cipher block of a file as iv, blocks that go on from it.
std::string cipherOf(const std::string& text, const std::string& keyText, const Bytes& iv = Bytes(16, 0));

/// A touch firmware's text and the bytes the controller receives of it.
struct TouchFirmware
{
    /// Frames of hexadecimal text, each its 16-bit data byte count and the data.
    std::string m_Text;
    /// The frames as the controller keeps them, each with its two length bytes.
    Bytes m_Frames;
};

/// Frames with these data byte counts; byte i of a frame of count bytes is i * step + count.
TouchFirmware touchFirmware(const std::vector<uint32_t>& counts, uint32_t step = 13);

class CoControllerStandInFixture : public ::testing::Test
{
protected:
    CoControllerStandInFixture();
    ~CoControllerStandInFixture() override;

    /// Starts karvex-cocontroller with the switches and waits until it is ready.
    void startController(const std::vector<std::string>& switches);
    /// The front device of a controller that answers: the versions are read at once.
    void startDevice();
    /// The controller prints a line starting with text (skipping the lines before it).
    void expectLine(const std::string& text);
    /// The front controller's memory [start, end).
    Bytes memory(uint32_t start, uint32_t end) const;
    /// The error of device's flash of path, run on a thread of its own; while it runs, fake time
    /// moves on by clockStep each time it waits again, at a pace the bus's own timers (its
    /// watchdog) can follow, or not at all for 0.
    std::string errorOfFlash(orv::velmora::system::swdownload::device::IDefaultDownloadDevice& device,
                             const std::string& path, const std::string& destination,
                             const orv::velmora::system::swdownload::checksum::CheckSumData& record,
                             orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker& tracker,
                             uint32_t clockStep);
    /// The front update's error; while it waits in vain, the fake clock moves on.
    std::string errorOfUpdate(const std::string& destination, bool expectTimeOuts);

    orv::common::time::FakeClock m_Clock;
    orv::test::TemporaryDirectory m_Directory;
    orv::sim::standin::test::UnitBus m_Bus;
    const std::string m_MemoryPath;
    const std::string m_ProxMemoryPath;
    const std::string m_TouchFirmwarePath;
    const Bytes m_Firmware;
    const std::string m_FirmwareText;
    const std::string m_FirmwarePath;
    orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker m_Tracker;
    std::unique_ptr<orv::test::ChildProgram> m_pController;
    std::unique_ptr<orv::velmora::system::swdownload::device::FrontDevice> m_pDevice;
};

} // namespace orv::sim::cocontroller::test

#endif

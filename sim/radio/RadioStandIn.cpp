/*
 * Plays the tuner's side of an SDARS update on the event bus. Two receivers feed it: a version
 * request is answered from m_Version, and a start is checked, its file read, and then answered
 * with a device state, the progress steps and a result. Both handlers share m_Version, which a
 * successful update changes to the version in the file's name, so later version requests see the
 * update. The options can hold back answers or replace the result.
 */
#include "sim/radio/RadioStandIn.h"

#include "devices/local/SdarsDevice.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace orv::sim::radio
{

using orv::communication::event::OrvEventPtr;
using orv::radio::core::common::sdars::update::DeviceState;
using orv::radio::core::common::sdars::update::UpdateResult;
using orv::velmora::system::swdownload::device::SdarsDeviceStateEvent;
using orv::velmora::system::swdownload::device::SdarsProgressEvent;
using orv::velmora::system::swdownload::device::SdarsResultEvent;
using orv::velmora::system::swdownload::device::SdarsVersionEvent;
using Events = orv::velmora::system::swdownload::device::SdarsUpdateEvents;

namespace
{
// Sent in one burst once the file has been read; they measure no real work.
const unsigned short PROGRESS_STEPS[] = {0, 25, 50, 75, 100};
// The tuner's state while it takes a firmware file; its values mean nothing to the service.
const auto STATE_UPDATING = static_cast<DeviceState::e>(2);
} // namespace

// The receivers' handlers capture this, so the object must stay where it is for as long as they
// exist.
RadioStandIn::RadioStandIn(orv::communication::CommunicationClient& client,
                           orv::communication::OrvEventSerializer& serializer, const Options& options)
    : m_Client(client), m_Options(options), m_Version(options.m_Version),
      m_VersionReceiver(client, serializer, Events::ORVEVENT_SDARS_UPDATE_GET_VERSION,
                        [this](const orv::communication::event::OrvEvent&) { handleVersionRequest(); }),
      m_StartReceiver(client, serializer, Events::ORVEVENT_SDARS_UPDATE_START,
                      [this](const StartEvent& start) { handleStart(start); })
{
}

// Packs up to three parts into one number, a byte each with the first highest: "10.16.4" gives
// 0x0A1004, which is 659460.
uint32_t RadioStandIn::parseVersion(const std::string& text)
{
    std::vector<uint32_t> numbers;
    size_t position = 0;
    for (;;)
    {
        const size_t dot = text.find('.', position);
        const std::string part =
            text.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
        // An empty part covers empty text, a doubled dot and a trailing one. The length and digit
        // tests come before stoul, which therefore can neither overflow nor meet a sign. The last
        // test refuses a fourth part.
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(part) > 255 || numbers.size() == 3)
        {
            throw std::invalid_argument(text);
        }
        numbers.push_back(static_cast<uint32_t>(std::stoul(part)));
        if (dot == std::string::npos)
        {
            break;
        }
        position = dot + 1;
    }
    // Parts left out count as 0: "10.16" is the same as "10.16.0".
    numbers.resize(3, 0);
    return (numbers[0] << 16) | (numbers[1] << 8) | numbers[2];
}

void RadioStandIn::handleVersionRequest()
{
    if (m_Options.m_NoVersion)
    {
        report("left the version request unanswered");
        return;
    }
    OrvEventPtr answer(new SdarsVersionEvent(Events::ORVEVENT_SDARS_UPDATE_VERSION, m_Version.load()));
    m_Client.send(answer);
}

void RadioStandIn::handleStart(const StartEvent& start)
{
    const std::string& target = start.getData1().toString();
    const std::string prefix = Events::NETWORK_PREFIX;
    // The slash test keeps out names that merely begin like the prefix: with "/net/imx6",
    // "/net/imx60/a.bin" is refused. The size test before it covers a target that is the bare
    // prefix.
    if (target.compare(0, prefix.size(), prefix) != 0 || target.size() == prefix.size() ||
        target[prefix.size()] != '/')
    {
        report("refused start of " + target + ": not below " + prefix);
        sendResult(RESULT_FILE_ERROR);
        return;
    }
    // The slash stays, so the path is absolute: "/net/imx6/a.bin" becomes "/a.bin".
    const std::string path = target.substr(prefix.size());
    // Checked after the prefix and before the file is read: a target outside the prefix still gets
    // its error result, while the file itself need not exist.
    if (m_Options.m_SilentUpdate)
    {
        report("silent on " + path);
        return;
    }
    std::ifstream file(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that did not open gives empty content, hence the test here; an empty file that did
    // open is flashed with 0 bytes.
    if (!file.is_open() || file.bad())
    {
        report("cannot read " + path);
        sendResult(RESULT_FILE_ERROR);
        return;
    }
    OrvEventPtr state(new SdarsDeviceStateEvent(Events::ORVEVENT_SDARS_UPDATE_DEVICE_STATE, STATE_UPDATING));
    m_Client.send(state);
    for (unsigned short step : PROGRESS_STEPS)
    {
        OrvEventPtr progress(new SdarsProgressEvent(Events::ORVEVENT_SDARS_UPDATE_PROGRESS, step));
        m_Client.send(progress);
    }
    // A forced failure has sent its progress up to 100 by now, but leaves the version as it was.
    if (m_Options.m_Result == 0)
    {
        // The tuner runs the firmware it was last flashed with, whose version its name carries.
        try
        {
            // Set before the result is sent, so that a version request made in answer to the
            // result gets the new version. A name without a usable version throws; the update
            // still succeeds with the old one.
            m_Version = orv::velmora::system::swdownload::device::SdarsDevice::versionOfFileName(path);
        }
        catch (const std::exception& e)
        {
            report("keeps its version: " + std::string(e.what()));
        }
    }
    report((m_Options.m_Result == 0 ? "flashed " : "failed ") + path + ", " + std::to_string(content.size()) +
           " bytes");
    sendResult(m_Options.m_Result);
}

void RadioStandIn::sendResult(uint8_t result)
{
    OrvEventPtr answer(
        new SdarsResultEvent(Events::ORVEVENT_SDARS_UPDATE_RESULT, static_cast<UpdateResult::e>(result)));
    m_Client.send(answer);
}

void RadioStandIn::report(const std::string& line)
{
    // Calling an empty std::function would throw, so without a callback the line is dropped.
    if (m_Options.m_Report)
    {
        m_Options.m_Report(line);
    }
}

} // namespace orv::sim::radio

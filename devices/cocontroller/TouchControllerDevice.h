#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLERDEVICE_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLERDEVICE_H

#include "devices/cocontroller/CoControllerDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

namespace stm::touchcontroller
{
class Data;
}

/**
 * The touch controller of the front panel as a download target ("touch"). Its firmware file
 * deciphers to hexadecimal text: frames, each its 16-bit length and its bytes, cut into blocks
 * of at most 32 bytes and an end block, sent by the update machine answer by answer.
 */
class TouchControllerDevice : public CoControllerDevice
{
public:
    /// The unit's key file of the controller's firmware.
    static const char* const KEY_FILE;

    /// Reads the software version (one time-out when the controller is silent). Client and
    /// serializer default to the process's.
    explicit TouchControllerDevice(const std::string& name, const std::string& keyFile = KEY_FILE,
                                   orv::communication::ICommunicationClient* pClient = nullptr,
                                   orv::communication::OrvEventSerializer* pSerializer = nullptr);

    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

    /**
     * The blocks of the frames in the deciphered text, and their number in frameCount.
     * Refused: a frame longer than 276 bytes or than the text left ("wrong frame size"), a
     * length of 0 in 16 bits ("empty frame"), fewer than 4 characters for a header
     * (std::out_of_range), a character that is no hex digit; a text of more than 4096
     * frames, once it is cut whole, is refused as "unknown error" (its log line says why).
     */
    static std::vector<std::vector<uint8_t>> blocksOf(const std::vector<uint8_t>& text, uint16_t& frameCount);

private:
    void prepareUpdate(const std::string& source, const checksum::CheckSumData& checkSumData,
                       progress::IDownloadStatusTracker& status) override;
    void prepareVersionQuery() override;
    orv::common::stm::EventId eventOf(const std::vector<uint8_t>& answer) override;
    void logTimeout() override;
    void readInputData(const std::string& source, const checksum::CheckSumData& checkSumData,
                       uint16_t& frameCount, progress::IDownloadStatusTracker& status);

    stm::touchcontroller::Data& m_Data;
};

} // namespace orv::velmora::system::swdownload::device

#endif

#ifndef KARVEX_DEVICES_COCONTROLLER_PROXIMITYCONTROLLERDEVICE_H
#define KARVEX_DEVICES_COCONTROLLER_PROXIMITYCONTROLLERDEVICE_H

#include "devices/cocontroller/CoControllerDevice.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

namespace stm::proxcontroller
{
class Data;
}

/**
 * The proximity controller of the front panel as a download target ("prox"). Its firmware
 * file deciphers to Intel HEX text, turned into write frames and sent by the update machine,
 * answer by answer.
 */
class ProximityControllerDevice : public CoControllerDevice
{
public:
    /// The unit's key file of the controller's firmware.
    static const char* const KEY_FILE;
    /// The pause before the answer to flash-reset step 3 is passed on.
    static constexpr uint32_t STEP3_PAUSE_MS = 200;

    /// Reads the software version (one time-out when the controller is silent). Client and
    /// serializer default to the process's.
    explicit ProximityControllerDevice(const std::string& name, const std::string& keyFile = KEY_FILE,
                                       orv::communication::ICommunicationClient* pClient = nullptr,
                                       orv::communication::OrvEventSerializer* pSerializer = nullptr);

    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;

private:
    void prepareUpdate(const std::string& source, const checksum::CheckSumData& checkSumData,
                       progress::IDownloadStatusTracker& status) override;
    void prepareVersionQuery() override;
    orv::common::stm::EventId eventOf(const std::vector<uint8_t>& answer) override;
    void logTimeout() override;

    stm::proxcontroller::Data& m_Data;
};

} // namespace orv::velmora::system::swdownload::device

#endif

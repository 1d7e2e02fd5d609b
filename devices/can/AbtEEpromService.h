#ifndef KARVEX_DEVICES_CAN_ABTEEPROMSERVICE_H
#define KARVEX_DEVICES_CAN_ABTEEPROMSERVICE_H

#include "diagnosis/api/C_DiagRequest_AdaptionDataZuru.h"
#include "diagnosis/api/IAbtEepromAnswerSender.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/types/SmartPtr.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{
class ZuruWorker;
}

namespace orv::velmora::system::swdownload::device::abt
{

class AbtCanEventReceiver;

/**
 * Reads and writes the display's EEPROM for the tester, raw or as the four adaption values.
 * One request at a time: a second one while a job is pending is refused with
 * std::runtime_error. Jobs run on the worker and answer through the sender; without a
 * transport every request is answered at once as failed.
 */
class AbtEEpromService
{
public:
    using Sender = orv::velmora::system::swdownload::diagnosis::IAbtEepromAnswerSender;
    using AdaptionValues = Sender::AdaptionValues;
    using AdaptionMask = Sender::AdaptionMask;
    /// Bytes per EEPROM command.
    static constexpr uint16_t CHUNK = 128;

    AbtEEpromService(const orv::common::types::SmartPtr<AbtCanEventReceiver>& receiver,
                     utils::ZuruWorker* pWorker);
    virtual ~AbtEEpromService();
    AbtEEpromService(const AbtEEpromService&) = delete;
    AbtEEpromService& operator=(const AbtEEpromService&) = delete;

    void readAdaptionData(const AdaptionMask& request, Sender* pDiagnosis);
    void writeAdaptionData(const AdaptionValues& request, Sender* pDiagnosis);
    void readEEProm(uint16_t address, uint16_t length, Sender* pDiagnosis);
    void writeEEProm(uint16_t address, const std::vector<uint8_t>& data, Sender* pDiagnosis);

    /// Jobs (worker).
    void readAdaptionInternal();
    void writeAdaptionInternal();
    void readEEPromInternal();
    void writeEEPromInternal();

private:
    enum PendingCall
    {
        IDLE = 0,
        ADAPTION_READ = 1,
        ADAPTION_WRITE = 2,
        EEPROM_READ = 3,
        EEPROM_WRITE = 4
    };

    /// Under m_Mutex: refuses while a call is pending.
    void checkIdle(const char* pRefusal) const;
    void queue(void (AbtEEpromService::*job)());
    /// Ends the pending call and gives whom to answer: the service is idle before the answer
    /// leaves, so a tester asking again as soon as it has it is served, not refused.
    Sender* finish();

    orv::common::logging::Logger m_Logger;
    orv::common::types::SmartPtr<AbtCanEventReceiver> m_Receiver;
    // m_PendingCall and the request fields are guarded by m_Mutex; a job reads the request
    // fields without it, as no call changes them while one is pending.
    int m_PendingCall;
    Sender* m_Diagnosis;
    AdaptionValues m_WriteAdaptionRequest;
    AdaptionMask m_ReadAdaptionRequest;
    uint16_t m_EepromAddress;
    uint16_t m_EepromLength;
    std::vector<uint8_t> m_EepromData;
    mutable std::mutex m_Mutex;
    utils::ZuruWorker* const m_pWorker;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif

#ifndef KARVEX_DIAGNOSIS_API_IABTEEPROMANSWERSENDER_H
#define KARVEX_DIAGNOSIS_API_IABTEEPROMANSWERSENDER_H

#include "diagnosis/api/C_DiagRequest_AdaptionDataZuru.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::diagnosis
{

/// The diagnosis service's senders of the answers to the tester's display EEPROM requests.
class IAbtEepromAnswerSender
{
public:
    using AdaptionValues = orv::carcom::diagnosis::interfaces::zuru::C_DiagRequest_AdaptionDataZuru;
    using AdaptionMask = orv::carcom::diagnosis::interfaces::zuru::C_DiagResponse_AdaptionDataZuru;

    virtual ~IAbtEepromAnswerSender() = default;
    /// The values read and the mask of those read.
    virtual void sendReadAbtAdaptionDataAck(const AdaptionValues& values) = 0;
    /// The mask of the values written.
    virtual void sendWriteAbtAdaptionDataAck(const AdaptionMask& written) = 0;
    virtual void sendReadAbtDataAck(uint16_t address, const std::vector<uint8_t>& data) = 0;
    /// count 0: failed.
    virtual void sendWriteAbtDataAck(uint16_t address, uint16_t count) = 0;
};

} // namespace orv::velmora::system::swdownload::diagnosis

#endif

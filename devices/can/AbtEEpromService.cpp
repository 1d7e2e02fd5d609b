/*
 * Serves the tester's EEPROM requests on the display, raw or by adaption value. A public call
 * takes m_Mutex, refuses if a job is pending, stores the request in the member fields and queues a
 * job; the job then talks to the display through the receiver. At its end finish() frees the
 * service, and the result goes to the sender stored with the request. A std::exception from the
 * transport does not leave the job: it becomes a clear bit, empty data or a count of 0.
 */
#include "devices/can/AbtEEpromService.h"

#include "devices/can/AbtCanEventReceiver.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"

#include <algorithm>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device::abt
{

namespace
{
// One past the last address a uint16_t can hold, hence the 32-bit type.
constexpr uint32_t EEPROM_END = 0x10000;

bool fitsEeprom(uint16_t address, size_t length)
{
    // Added in more than 16 bits so the sum cannot wrap: 0xFFF0 + 0x10 gives 0x10000 and fits,
    // 0xFFF0 + 0x11 does not. A length of 0 fits at each address.
    return static_cast<uint32_t>(address) + length <= EEPROM_END;
}

// Bytes of exactly the asked count, else std::runtime_error.
std::vector<uint8_t> readExactly(AbtCanEventReceiver& receiver, uint16_t address, uint8_t length)
{
    std::vector<uint8_t> data = receiver.readEeprom(address, length);
    // setValue() hands on a bare pointer or takes bytes[0], so a short answer must not get
    // through; in a raw read it would also shift the bytes that follow.
    if (data.size() != length)
    {
        throw std::runtime_error("EEPROM answer of another length than asked for");
    }
    return data;
}

// A result code; the transport's refusal counts as an error answer.
uint8_t writeChunk(AbtCanEventReceiver& receiver, uint16_t address, const std::vector<uint8_t>& data)
{
    // writeEeprom() throws when another request waits or the data exceeds 255 bytes. Turned into 1
    // here, so the jobs need only compare with 0.
    try
    {
        return receiver.writeEeprom(address, data);
    }
    catch (const std::exception&)
    {
        return 1;
    }
}
} // namespace

// The worker is not owned, and queue() uses it unchecked: with a receiver given it must not be
// null.
AbtEEpromService::AbtEEpromService(const orv::common::types::SmartPtr<AbtCanEventReceiver>& receiver,
                                   utils::ZuruWorker* pWorker)
    : m_Logger("orv.system.zuru.diagnosis"), m_Receiver(receiver), m_PendingCall(IDLE), m_Diagnosis(nullptr),
      m_WriteAdaptionRequest(), m_ReadAdaptionRequest(), m_EepromAddress(0), m_EepromLength(0),
      m_EepromData(), m_Mutex(), m_pWorker(pWorker)
{
}

AbtEEpromService::~AbtEEpromService() = default;

void AbtEEpromService::checkIdle(const char* pRefusal) const
{
    if (m_PendingCall != IDLE)
    {
        throw std::runtime_error(pRefusal);
    }
}

// The task holds a plain this, so the service must outlive its queued job. Callers hold m_Mutex
// here; a job that starts at once can read the request but waits in finish() until the public call
// has returned.
void AbtEEpromService::queue(void (AbtEEpromService::*job)())
{
    m_pWorker->queueTask(utils::createFunctionTask([this, job] { (this->*job)(); }));
}

AbtEEpromService::Sender* AbtEEpromService::finish()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PendingCall = IDLE;
    // Read under the lock, because a new request may replace m_Diagnosis as soon as it is
    // released.
    return m_Diagnosis;
}

void AbtEEpromService::readAdaptionData(const AdaptionMask& request, Sender* pDiagnosis)
{
    m_Logger << 1 << "AbtEEpromService::readAdaptionData";
    std::lock_guard<std::mutex> lock(m_Mutex);
    checkIdle("illegal asynchronuos call of readAdaptionData");
    if (!m_Receiver)
    {
        // Sent on the caller's thread with m_Mutex held, so the sender must not call back into
        // this service from here. The other three requests do the same.
        pDiagnosis->sendReadAbtAdaptionDataAck(AdaptionValues());
        return;
    }
    m_PendingCall = ADAPTION_READ;
    m_ReadAdaptionRequest.setMask(request.getMask());
    m_Diagnosis = pDiagnosis;
    queue(&AbtEEpromService::readAdaptionInternal);
}

void AbtEEpromService::writeAdaptionData(const AdaptionValues& request, Sender* pDiagnosis)
{
    m_Logger << 1 << "AbtEEpromService::writeAdaptionData";
    std::lock_guard<std::mutex> lock(m_Mutex);
    checkIdle("illegal asynchronuos call of writeAdaptionData");
    if (!m_Receiver)
    {
        pDiagnosis->sendWriteAbtAdaptionDataAck(AdaptionMask());
        return;
    }
    m_PendingCall = ADAPTION_WRITE;
    // Copied, as the job runs after the caller's object may be gone.
    m_WriteAdaptionRequest = request;
    m_Diagnosis = pDiagnosis;
    queue(&AbtEEpromService::writeAdaptionInternal);
}

// The range is not checked here but in the job, so a bad one is answered with empty data and not
// with an exception.
void AbtEEpromService::readEEProm(uint16_t address, uint16_t length, Sender* pDiagnosis)
{
    m_Logger << 1 << "AbtEEpromService::readEEProm";
    std::lock_guard<std::mutex> lock(m_Mutex);
    checkIdle("illegal asynchronous call of readEEProm");
    if (!m_Receiver)
    {
        pDiagnosis->sendReadAbtDataAck(address, {});
        return;
    }
    m_PendingCall = EEPROM_READ;
    m_EepromAddress = address;
    m_EepromLength = length;
    m_Diagnosis = pDiagnosis;
    queue(&AbtEEpromService::readEEPromInternal);
}

void AbtEEpromService::writeEEProm(uint16_t address, const std::vector<uint8_t>& data, Sender* pDiagnosis)
{
    m_Logger << 1 << "writeEEProm"
             << " called";
    std::lock_guard<std::mutex> lock(m_Mutex);
    checkIdle("illegal asynchronous call of writeEEProm");
    if (!m_Receiver)
    {
        m_Logger << 4 << "Can't send writeEEProm-Command to ABT!";
        pDiagnosis->sendWriteAbtDataAck(address, 0);
        return;
    }
    m_PendingCall = EEPROM_WRITE;
    m_EepromAddress = address;
    m_EepromData = data;
    m_Diagnosis = pDiagnosis;
    queue(&AbtEEpromService::writeEEPromInternal);
}

namespace
{
using Values = AbtEEpromService::AdaptionValues;

// The four EEPROM values in the order the jobs handle them.
struct AdaptionField
{
    uint8_t bit;
    uint16_t address;
    uint8_t width;
};
// Shared by both adaption jobs. valueOf() and setValue() treat the last entry as their default
// case, so a further entry needs a case of its own in both.
constexpr AdaptionField FIELDS[] = {
    {Values::BIT_DIMMING_AMBIENT, Values::m_DimmingAmbientIlluminationAbtEepromAddress,
     Values::DIMMING_AMBIENT_SIZE},
    {Values::BIT_DIMMING_DISPLAY_UNIT, Values::m_DimmingIlluminationForDisplayUnitEepromAddress,
     Values::DIMMING_DISPLAY_UNIT_SIZE},
    {Values::BIT_P_HMI_DISPLAY, Values::m_PHmiDisplayEepromAddress, 1},
    {Values::BIT_P_DAMPING_DISPLAY, Values::m_PDampingDisplayEepromAddress, 1},
};

std::vector<uint8_t> valueOf(const Values& values, uint8_t bit)
{
    // Sized for the display unit value and cut down for the ambient one, which relies on the
    // ambient size not being the larger.
    std::vector<uint8_t> bytes(Values::DIMMING_DISPLAY_UNIT_SIZE);
    switch (bit)
    {
    case Values::BIT_DIMMING_AMBIENT:
        values.getDimmingAmbientIlluminationAbt(bytes.data());
        bytes.resize(Values::DIMMING_AMBIENT_SIZE);
        return bytes;
    case Values::BIT_DIMMING_DISPLAY_UNIT:
        values.getDimmingIlluminationForDisplayUnit(bytes.data());
        return bytes;
    case Values::BIT_P_HMI_DISPLAY:
        return {values.getPHmiDisplay()};
    default:
        return {values.getPDampingDisplay()};
    }
}

void setValue(Values& values, uint8_t bit, const std::vector<uint8_t>& bytes)
{
    switch (bit)
    {
    case Values::BIT_DIMMING_AMBIENT:
        values.setDimmingAmbientIlluminationAbt(bytes.data());
        break;
    case Values::BIT_DIMMING_DISPLAY_UNIT:
        values.setDimmingIlluminationForDisplayUnit(bytes.data());
        break;
    case Values::BIT_P_HMI_DISPLAY:
        values.setPHmiDisplay(bytes[0]);
        break;
    default:
        values.setPDampingDisplay(bytes[0]);
        break;
    }
}
} // namespace

void AbtEEpromService::readAdaptionInternal()
{
    m_Logger << 1 << "AbtEEpromService::readAdaptionInternal";
    AdaptionValues answer;
    for (const AdaptionField& field : FIELDS)
    {
        if (!m_ReadAdaptionRequest.isBit(field.bit))
        {
            continue;
        }
        // One try per value: a failed read leaves out that value and the loop goes on with the
        // next.
        try
        {
            setValue(answer, field.bit, readExactly(*m_Receiver, field.address, field.width));
            answer.setBit(field.bit, true);
        }
        catch (const std::exception&)
        {
            // The value keeps its default and its bit stays clear.
        }
    }
    if (Sender* pDiagnosis = finish())
    {
        m_Logger << 1 << "AbtEEpromService::readAdaptionInternal: m_Diagnosis->sendReadAbtAdaptionDataAck";
        pDiagnosis->sendReadAbtAdaptionDataAck(answer);
    }
}

void AbtEEpromService::writeAdaptionInternal()
{
    m_Logger << 1 << "AbtEEpromService::writeAdaptionInternal";
    AdaptionMask answer;
    for (const AdaptionField& field : FIELDS)
    {
        // The && order matters: a value that was not requested is not written. The answer's bit is
        // set on result 0 alone, so the tester sees which values failed.
        if (m_WriteAdaptionRequest.isBit(field.bit) &&
            writeChunk(*m_Receiver, field.address, valueOf(m_WriteAdaptionRequest, field.bit)) == 0)
        {
            answer.setBit(field.bit, true);
        }
    }
    if (Sender* pDiagnosis = finish())
    {
        m_Logger << 1 << "AbtEEpromService::writeAdaptionInternal: m_Diagnosis->sendWriteAbtAdaptionDataAck";
        pDiagnosis->sendWriteAbtAdaptionDataAck(answer);
    }
}

void AbtEEpromService::readEEPromInternal()
{
    m_Logger << 1 << "AbtEEpromService::readEEPromInternal";
    std::vector<uint8_t> data;
    try
    {
        // A range beyond the last address is not read at all.
        if (!fitsEeprom(m_EepromAddress, m_EepromLength))
        {
            throw std::out_of_range("EEPROM range beyond the last address");
        }
        // 32 bits, since the end may be 0x10000, for example 0xFF00 + 0x100; in 16 bits that would
        // be 0 and the loop would not run.
        const uint32_t end = static_cast<uint32_t>(m_EepromAddress) + m_EepromLength;
        for (uint32_t a = m_EepromAddress; a < end;)
        {
            // A length of 300 is read as 128, 128 and 44 bytes. CHUNK must stay within 255 for
            // this cast.
            const auto chunk = static_cast<uint8_t>(std::min<uint32_t>(end - a, CHUNK));
            const std::vector<uint8_t> bytes = readExactly(*m_Receiver, static_cast<uint16_t>(a), chunk);
            data.insert(data.end(), bytes.begin(), bytes.end());
            a += chunk;
        }
    }
    catch (const std::exception&)
    {
        // All or nothing: chunks read before the failure are dropped.
        data.clear();
    }
    // Copied before finish(), after which a new request may overwrite the field.
    const uint16_t address = m_EepromAddress;
    if (Sender* pDiagnosis = finish())
    {
        pDiagnosis->sendReadAbtDataAck(address, data);
    }
}

void AbtEEpromService::writeEEPromInternal()
{
    m_Logger << 1 << "writeEEPromInternal"
             << " called";
    // The acknowledged count has 16 bits, so at most 65535 bytes are written and reported.
    const auto count = static_cast<uint16_t>(std::min<size_t>(m_EepromData.size(), 0xFFFF));
    bool written = fitsEeprom(m_EepromAddress, count);
    const uint32_t end = static_cast<uint32_t>(m_EepromAddress) + count;
    // Does not run if the range does not fit, and stops at the first failed chunk. Chunks written
    // before it stay in the EEPROM, although the answer then says 0.
    for (uint32_t a = m_EepromAddress; written && a < end;)
    {
        const uint32_t chunk = std::min<uint32_t>(end - a, CHUNK);
        // Turns the address back into an offset in the data: start 0x100 and a = 0x180 give offset
        // 128.
        const auto from = m_EepromData.begin() + static_cast<long>(a - m_EepromAddress);
        written =
            writeChunk(*m_Receiver, static_cast<uint16_t>(a), std::vector<uint8_t>(from, from + chunk)) == 0;
        a += chunk;
    }
    if (!written)
    {
        m_Logger << 2 << "AbtEEpromService::writeEEProm - failed!";
    }
    else
    {
        m_Logger << 2 << "AbtEEpromService::writeEEProm - successful!";
    }
    const uint16_t address = m_EepromAddress;
    if (Sender* pDiagnosis = finish())
    {
        pDiagnosis->sendWriteAbtDataAck(address, written ? count : 0);
    }
}

} // namespace orv::velmora::system::swdownload::device::abt

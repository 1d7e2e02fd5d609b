/*
 * Carries one value or record along with an event, to be read back through plain getters. Integers
 * are held by value and records are copied to the heap. Nothing stores which constructor ran, so
 * the reader has to know from the event which getter applies.
 */
#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMPARAMETER_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMPARAMETER_H

#include "devices/can/api/AbtDeviceDescription.h"
#include "foundation/stm/IEventParameter.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload::device::stm::extcan
{

/// What a frame of the display carries to the extended-CAN machine. Each constructor sets the
/// fields it names; the others stay zero or empty. The parameter owns its records.
class ExtCanStmParameter : public orv::common::stm::IEventParameter
{
public:
    using AbtDeviceDescription = orv::velmora::system::swdownload::device::abt::AbtDeviceDescription;
    using SOpenSysFileStart = orv::velmora::system::swdownload::device::abt::SOpenSysFileStart;

    ExtCanStmParameter() = default;
    // A plain int literal converts equally well to uint8_t and uint16_t and does not compile, so
    // the caller's argument type decides whether the byte or the word is set.
    explicit ExtCanStmParameter(uint8_t byteValue) : m_ByteValue(byteValue) {}
    ExtCanStmParameter(uint8_t byteValue, uint32_t longValue) : m_ByteValue(byteValue), m_LongValue(longValue)
    {
    }
    explicit ExtCanStmParameter(uint16_t wordValue) : m_WordValue(wordValue) {}
    explicit ExtCanStmParameter(const std::string& text) : m_pText(std::make_unique<std::string>(text)) {}
    explicit ExtCanStmParameter(const AbtDeviceDescription& description)
        : m_pDeviceDescription(std::make_unique<AbtDeviceDescription>(description))
    {
    }
    explicit ExtCanStmParameter(const SOpenSysFileStart& request)
        : m_pOpenSysFileStart(std::make_unique<SOpenSysFileStart>(request))
    {
    }
    ~ExtCanStmParameter() override;

    /// Null unless the parameter carries one.
    const AbtDeviceDescription* getDeviceDescription() const { return m_pDeviceDescription.get(); }
    const std::string* getText() const { return m_pText.get(); }
    // A 0 is ambiguous here: a byte passed in as 0 and a byte that was not set read the same. The
    // pointer getters have no such doubt, since null means absent.
    uint8_t getByteValue() const { return m_ByteValue; }
    uint16_t getWordValue() const { return m_WordValue; }
    uint32_t getLongValue() const { return m_LongValue; }
    const SOpenSysFileStart* getOpenSysFileStart() const { return m_pOpenSysFileStart.get(); }

private:
    std::unique_ptr<AbtDeviceDescription> m_pDeviceDescription;
    std::unique_ptr<std::string> m_pText;
    uint8_t m_ByteValue = 0;
    uint16_t m_WordValue = 0;
    uint32_t m_LongValue = 0;
    std::unique_ptr<SOpenSysFileStart> m_pOpenSysFileStart;
};

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif

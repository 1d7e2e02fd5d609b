#ifndef KARVEX_DIAGNOSIS_API_ITRSYSCONFIG_H
#define KARVEX_DIAGNOSIS_API_ITRSYSCONFIG_H

#include "bus/event/OrvTemplateEvent.h"
#include "diagnosis/api/ItrGeneral.h"

#include <cstdint>
#include <string>

namespace orv::velmora::system::itr
{

/**
 * The system report of the checks after a start of the service: the error categories found
 * (summary) and their details, each with a present bit in the mask (bit 0 summary, bit 1
 * details). On the bus: the base's two ints, the mask, then both texts whatever the mask.
 */
class ItrSysconfig : public ItrGeneral
{
public:
    static constexpr uint32_t SUMMARY_PRESENT = 0x1;
    static constexpr uint32_t DETAILS_PRESENT = 0x2;

    ItrSysconfig() = default;
    /// Both texts present.
    ItrSysconfig(uint32_t value1, uint32_t value2, const std::string& summary, const std::string& details);

    void writeTo(std::ostream& out) const override;
    void readFrom(std::istream& in) override;
    void serialize(orv::common::ipc::RpcBuffer& buffer) const override;
    /// Keeps only the two known bits of the mask.
    void deserialize(orv::common::ipc::RpcBuffer& buffer) override;

    void setSummary(const std::string& summary);
    void setDetails(const std::string& details);
    std::string getSummary() const { return m_Summary; }
    std::string getDetails() const { return m_Details; }
    uint32_t getPresentMask() const { return m_PresentMask; }
    void clearPresentMask() { m_PresentMask = 0; }
    /// Both texts present.
    bool isComplete() const { return m_PresentMask == (SUMMARY_PRESENT | DETAILS_PRESENT); }
    /// Takes the texts present in other.
    void mergeFrom(const ItrSysconfig& other);
    /// Hands this record's present texts to other.
    void mergeInto(ItrSysconfig& other) const;

    /// The text, or "(empty)".
    static std::string printableString(const std::string& text);

private:
    std::string m_Summary;
    std::string m_Details;
    uint32_t m_PresentMask = 0;
};

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const ItrSysconfig& record);
orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, ItrSysconfig& record);

/// The system report on the bus.
using ItrSysconfigEvent = orv::communication::event::OrvTemplateEvent1<ItrSysconfig>;
constexpr uint32_t ORVEVENT_ITR_SYSCONFIG = 0x0704001A;

} // namespace orv::velmora::system::itr

#endif

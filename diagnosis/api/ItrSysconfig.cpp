/*
 * Adds two texts and a present mask to the base report. The setters raise the mask bits, and
 * merging goes by them, while the text and bus forms carry both texts regardless. Every override
 * runs the base's part first, which fixes the field order.
 */
#include "diagnosis/api/ItrSysconfig.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <istream>
#include <ostream>

namespace orv::velmora::system::itr
{

ItrSysconfig::ItrSysconfig(uint32_t value1, uint32_t value2, const std::string& summary,
                           const std::string& details)
    : ItrGeneral(value1, value2), m_Summary(summary), m_Details(details),
      m_PresentMask(SUMMARY_PRESENT | DETAILS_PRESENT)
{
}

void ItrSysconfig::writeTo(std::ostream& out) const
{
    ItrGeneral::writeTo(out);
    out << '\t' << printableString(m_Summary) << '\t' << printableString(m_Details);
}

void ItrSysconfig::readFrom(std::istream& in)
{
    ItrGeneral::readFrom(in);
    in >> m_Summary >> m_Details;
}

void ItrSysconfig::serialize(orv::common::ipc::RpcBuffer& buffer) const
{
    ItrGeneral::serialize(buffer);
    buffer.storeInt(static_cast<int32_t>(m_PresentMask));
    buffer.storeString(m_Summary);
    buffer.storeString(m_Details);
}

void ItrSysconfig::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    ItrGeneral::deserialize(buffer);
    // isComplete compares the mask for equality, so a stray bit would make a full record look
    // incomplete: 7 is kept as 3.
    const uint32_t mask = static_cast<uint32_t>(buffer.getInt()) & (SUMMARY_PRESENT | DETAILS_PRESENT);
    // Both texts are read into locals first; if a read throws, the mask and texts keep their old
    // values.
    std::string summary = buffer.getString();
    std::string details = buffer.getString();
    m_PresentMask = mask;
    m_Summary = std::move(summary);
    m_Details = std::move(details);
}

// An empty text counts as present too; the bit records that it was set, not that it has content.
void ItrSysconfig::setSummary(const std::string& summary)
{
    m_Summary = summary;
    m_PresentMask |= SUMMARY_PRESENT;
}

void ItrSysconfig::setDetails(const std::string& details)
{
    m_Details = details;
    m_PresentMask |= DETAILS_PRESENT;
}

// A present but empty text overwrites, an absent one leaves this record's own. Mask 1 merged with
// mask 2 gives 3. The base's two values are not touched.
void ItrSysconfig::mergeFrom(const ItrSysconfig& other)
{
    if ((other.m_PresentMask & SUMMARY_PRESENT) != 0)
    {
        setSummary(other.m_Summary);
    }
    if ((other.m_PresentMask & DETAILS_PRESENT) != 0)
    {
        setDetails(other.m_Details);
    }
}

void ItrSysconfig::mergeInto(ItrSysconfig& other) const
{
    other.mergeFrom(*this);
}

std::string ItrSysconfig::printableString(const std::string& text)
{
    // The placeholder keeps an empty text visible as a column of its own between the tabs.
    return text.empty() ? std::string("(empty)") : text;
}

orv::common::ipc::RpcBuffer& operator<<(orv::common::ipc::RpcBuffer& buffer, const ItrSysconfig& record)
{
    record.serialize(buffer);
    return buffer;
}

orv::common::ipc::RpcBuffer& operator>>(orv::common::ipc::RpcBuffer& buffer, ItrSysconfig& record)
{
    record.deserialize(buffer);
    return buffer;
}

} // namespace orv::velmora::system::itr

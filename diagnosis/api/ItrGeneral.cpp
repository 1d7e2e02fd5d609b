/*
 * Writes and reads the two values of the base report, as tab-separated text or as two ints;
 * derived reports call these methods first and add their own fields behind.
 */
#include "diagnosis/api/ItrGeneral.h"

#include "platform/common/ipc/RpcBuffer.h"

#include <istream>
#include <ostream>

namespace orv::velmora::system::itr
{

void ItrGeneral::writeTo(std::ostream& out) const
{
    out << m_Value1 << '\t' << m_Value2;
}

void ItrGeneral::readFrom(std::istream& in)
{
    in >> m_Value1 >> m_Value2;
}

void ItrGeneral::serialize(orv::common::ipc::RpcBuffer& buffer) const
{
    buffer.storeInt(static_cast<int32_t>(m_Value1));
    buffer.storeInt(static_cast<int32_t>(m_Value2));
}

void ItrGeneral::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    m_Value1 = static_cast<uint32_t>(buffer.getInt());
    m_Value2 = static_cast<uint32_t>(buffer.getInt());
}

// Goes through the virtual writeTo, so a derived report passed as ItrGeneral is printed with its
// own fields.
std::ostream& operator<<(std::ostream& out, const ItrGeneral& record)
{
    record.writeTo(out);
    return out;
}

std::istream& operator>>(std::istream& in, ItrGeneral& record)
{
    record.readFrom(in);
    return in;
}

} // namespace orv::velmora::system::itr

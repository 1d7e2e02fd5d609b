#ifndef KARVEX_DIAGNOSIS_API_ITRGENERAL_H
#define KARVEX_DIAGNOSIS_API_ITRGENERAL_H

#include <cstdint>
#include <iosfwd>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::velmora::system::itr
{

/// The base record of a system report: two values, on the bus two ints, as text two decimal
/// numbers separated by a tab.
class ItrGeneral
{
public:
    ItrGeneral() = default;
    ItrGeneral(uint32_t value1, uint32_t value2) : m_Value1(value1), m_Value2(value2) {}
    virtual ~ItrGeneral() = default;

    virtual void writeTo(std::ostream& out) const;
    virtual void readFrom(std::istream& in);
    virtual void serialize(orv::common::ipc::RpcBuffer& buffer) const;
    virtual void deserialize(orv::common::ipc::RpcBuffer& buffer);

    uint32_t getValue1() const { return m_Value1; }
    void setValue1(uint32_t value) { m_Value1 = value; }
    uint32_t getValue2() const { return m_Value2; }
    void setValue2(uint32_t value) { m_Value2 = value; }
    void clearValue2() { m_Value2 = 0; }
    bool isValue2Zero() const { return m_Value2 == 0; }

private:
    uint32_t m_Value1 = 0;
    uint32_t m_Value2 = 0;
};

std::ostream& operator<<(std::ostream& out, const ItrGeneral& record);
std::istream& operator>>(std::istream& in, ItrGeneral& record);

} // namespace orv::velmora::system::itr

#endif

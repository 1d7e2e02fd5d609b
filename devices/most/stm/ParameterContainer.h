#ifndef KARVEX_DEVICES_MOST_STM_PARAMETERCONTAINER_H
#define KARVEX_DEVICES_MOST_STM_PARAMETERCONTAINER_H

#include "foundation/stm/IEventParameter.h"

#include <cstdint>
#include <new>

namespace orv::velmora::system::swdownload::device::most::stm
{

/// An event parameter of the MOST machines carrying one value, copied in.
template <class T> class ParameterContainer1 : public orv::common::stm::IEventParameter
{
public:
    explicit ParameterContainer1(const T& value) : m_Value(value) {}
    ~ParameterContainer1() override = default;

    const T& getValue() const { return m_Value; }

private:
    T m_Value;
};

/// An event parameter carrying two values, copied in.
template <class T1, class T2> class ParameterContainer2 : public orv::common::stm::IEventParameter
{
public:
    ParameterContainer2(const T1& first, const T2& second) : m_First(first), m_Second(second) {}
    ~ParameterContainer2() override = default;

    const T1& getFirst() const { return m_First; }
    const T2& getSecond() const { return m_Second; }

private:
    T1 m_First;
    T2 m_Second;
};

namespace manager
{
/// The parameter type the manager machine admits; it carries nothing.
class Parameter : public orv::common::stm::IEventParameter
{
};
} // namespace manager

namespace device
{
/// The parameter type a device machine admits.
class Parameter : public orv::common::stm::IEventParameter
{
public:
    uint16_t getValue() const { return m_Value; }

private:
    uint16_t m_Value = 0;
};
} // namespace device

/// The pointer a new gave, or std::bad_alloc for none.
template <class T> T* ensureAllocated(T* pObject)
{
    if (pObject == nullptr)
    {
        throw std::bad_alloc();
    }
    return pObject;
}

} // namespace orv::velmora::system::swdownload::device::most::stm

#endif

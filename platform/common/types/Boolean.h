#ifndef ORV_COMMON_TYPES_BOOLEAN_H
#define ORV_COMMON_TYPES_BOOLEAN_H

namespace orv::common::types
{

/// A bool as a value type of the framework's interfaces.
class Boolean
{
public:
    Boolean(bool value = false) : m_Value(value) {}
    operator bool() const { return m_Value; }
    bool get() const { return m_Value; }

private:
    bool m_Value;
};

} // namespace orv::common::types

#endif

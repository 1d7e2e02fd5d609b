#ifndef ORV_COMMON_PROPS_UNCOPYABLE_H
#define ORV_COMMON_PROPS_UNCOPYABLE_H

namespace orv::common::props
{

/// Base of classes that must never be copied or assigned.
class Uncopyable
{
protected:
    Uncopyable() = default;
    ~Uncopyable() = default;

public:
    Uncopyable(const Uncopyable&) = delete;
    Uncopyable& operator=(const Uncopyable&) = delete;
};

} // namespace orv::common::props

#endif

#ifndef ORV_COMMON_PROPS_CLONEABLE_H
#define ORV_COMMON_PROPS_CLONEABLE_H

namespace orv::common::props
{

/// Something that can copy itself: clone() returns a new heap object owned by the caller.
template <class T> class Cloneable
{
public:
    virtual ~Cloneable() = default;
    virtual T* clone() const = 0;
};

} // namespace orv::common::props

#endif

#ifndef KARVEX_FOUNDATION_STM_IDATAPOOL_H
#define KARVEX_FOUNDATION_STM_IDATAPOOL_H

namespace orv::common::stm
{

// Base of a machine's data, handed to every action and guard. Each machine derives its own
// pool and checks that it was given one of that class.
class IDataPool
{
public:
    virtual ~IDataPool() = 0;
};

} // namespace orv::common::stm

#endif

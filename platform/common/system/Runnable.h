#ifndef ORV_COMMON_SYSTEM_RUNNABLE_H
#define ORV_COMMON_SYSTEM_RUNNABLE_H

namespace orv::common::system
{

/// Work a Thread runs.
class Runnable
{
public:
    virtual void run() = 0;
    virtual ~Runnable() = default;
};

} // namespace orv::common::system

#endif

#ifndef ORV_COMMON_DISPATCH_SERIALIZER_H
#define ORV_COMMON_DISPATCH_SERIALIZER_H

#include <memory>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::common::dispatch
{

/// Writes objects of type T into an RpcBuffer and builds them back from one. A buffer of
/// another process is hostile input: deserialize throws or returns an empty pointer for
/// bytes it cannot read, it never reads outside the buffer.
template <class T> class Serializer
{
public:
    virtual ~Serializer() = default;
    virtual void serialize(ipc::RpcBuffer& buffer, const T& object) = 0;
    virtual std::unique_ptr<T> deserialize(ipc::RpcBuffer& buffer) = 0;
};

} // namespace orv::common::dispatch

#endif

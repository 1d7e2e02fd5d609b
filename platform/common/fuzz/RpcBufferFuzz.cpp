// Reads random bytes with every RpcBuffer getter: the first byte of each step picks the
// getter, so inputs walk the buffer in any order. A read may throw; it must never crash
// or touch memory outside the input.
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using orv::common::ipc::RpcBuffer;
    // Straight over the input: the sanitizers see any read outside it.
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(data), static_cast<uint32_t>(size));
    char blob[64];
    RpcBuffer sink(8);
    try
    {
        while (buffer.getRemainingReadSize() > 0)
        {
            const unsigned char op = static_cast<unsigned char>(buffer.getChar());
            switch (op % 11)
            {
            case 0:
                buffer.getInt();
                break;
            case 1:
                buffer.getInt64();
                break;
            case 2:
                buffer.getChar();
                break;
            case 3:
                buffer.getDouble();
                break;
            case 4:
                buffer.getBlob(blob, op % sizeof blob);
                break;
            case 5:
                buffer.getString();
                break;
            case 6:
                buffer.peekInt();
                buffer.peekChar();
                break;
            case 7:
                buffer.setPos(buffer.getPos() + op % 8);
                break;
            case 8:
            {
                RpcBuffer part(buffer);
                part.moveBuffer(sink);
                sink.setPos(0);
                sink.getString();
                break;
            }
            case 9:
            {
                std::string text;
                buffer >> text;
                break;
            }
            default:
                buffer.getBlob(blob, static_cast<uint32_t>(buffer.getRemainingSize() % sizeof blob));
                break;
            }
        }
    }
    catch (const std::exception&)
    {
        // Bad input ends the reading; that is all a reader may do with it.
    }
    return 0;
}

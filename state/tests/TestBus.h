#ifndef KARVEX_STATE_TESTS_TESTBUS_H
#define KARVEX_STATE_TESTS_TESTBUS_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeConnection.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace orv::velmora::system::swdownload::test
{

using Bytes = std::vector<unsigned char>;

/// A bus client of its own over a connection that records every frame sent.
struct TestBus
{
    TestBus() : m_Client(&m_Serializer)
    {
        auto connection = std::make_unique<orv::communication::testsupport::FakeConnection>(&m_Client);
        m_pConnection = connection.get();
        m_Client.connect("ZURU", std::move(connection));
        m_pConnection->clearSent();
    }

    /// Every frame sent since the last clear.
    std::vector<Bytes> sent() const
    {
        std::vector<Bytes> frames;
        for (const auto& frame : m_pConnection->getSent())
        {
            frames.emplace_back(frame.begin(), frame.end());
        }
        return frames;
    }

    /// Plays a frame received from the manager.
    void receive(const Bytes& frame)
    {
        m_Client.receive(reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()));
    }

    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Client;
    orv::communication::testsupport::FakeConnection* m_pConnection = nullptr;
};

/// The frame of ints in the bus coding.
inline Bytes ints(std::initializer_list<int64_t> values)
{
    orv::common::ipc::RpcBuffer buffer;
    for (const int64_t value : values)
    {
        buffer.storeInt(static_cast<int32_t>(value));
    }
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

} // namespace orv::velmora::system::swdownload::test

#endif

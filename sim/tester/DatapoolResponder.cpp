/*
 * Answers value requests from a map of held values and can also send a value unasked. A request
 * reaches onRequest through the receiver; it is counted and its value looked up under m_Mutex, and
 * sendValue then builds and sends the answer with the lock released. The setters change the same
 * map under the same mutex.
 */
#include "sim/tester/DatapoolResponder.h"

#include "platform/common/ipc/RpcBuffer.h"

namespace orv::sim::tester
{

using orv::carcom::interface::ByteBlock;
using orv::carcom::interface::DatapoolEvent;

DatapoolResponder::DatapoolResponder(orv::communication::CommunicationClient& client,
                                     orv::communication::OrvEventSerializer& serializer,
                                     std::function<void(const std::string&)> onLine)
    : m_Client(client), m_OnLine(std::move(onLine)),
      m_Receiver(client, serializer, REQUEST_EVENT,
                 [this](const DatapoolEvent& request) { onRequest(request); })
{
}

void DatapoolResponder::setValue(int datapoolId, int value, uint8_t status)
{
    // Held first, so that a request arriving before the send already gets the new value.
    holdValue(datapoolId, value, status);
    sendValue(datapoolId, Value{value, status});
}

void DatapoolResponder::holdValue(int datapoolId, int value, uint8_t status)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Values[datapoolId] = Value{value, status};
}

int DatapoolResponder::requestCount(int datapoolId) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Requests.find(datapoolId);
    return it == m_Requests.end() ? 0 : it->second;
}

void DatapoolResponder::onRequest(const DatapoolEvent& request)
{
    const int datapoolId = request.getData1();
    // An event of another kind is neither counted nor answered.
    if (request.getData2() != orv::carcom::interface::Datapool::KIND_REQUEST)
    {
        return;
    }
    Value value{0, 0};
    bool held = false;
    {
        // The value is copied out so that the lock can end before the callback and the send: a
        // callback that calls requestCount would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Ids without a value are counted too; the first request makes the entry, starting from 0.
        ++m_Requests[datapoolId];
        const auto it = m_Values.find(datapoolId);
        if (it != m_Values.end())
        {
            value = it->second;
            held = true;
        }
    }
    if (m_OnLine)
    {
        m_OnLine("datapool-request " + std::to_string(datapoolId));
    }
    if (held)
    {
        sendValue(datapoolId, value);
    }
}

void DatapoolResponder::sendValue(int datapoolId, const Value& value)
{
    char storage[4];
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(storage, sizeof storage);
    buffer.storeInt(value.value);
    ByteBlock block(new std::vector<unsigned char>(storage, storage + sizeof storage));
    orv::communication::event::OrvEventPtr answer(
        new DatapoolEvent(RESPONSE_EVENT, datapoolId, 0, static_cast<int>(value.status), block));
    m_Client.send(answer);
    if (m_OnLine)
    {
        m_OnLine("datapool-value " + std::to_string(datapoolId) + " " + std::to_string(value.value) +
                 " status " + std::to_string(value.status));
    }
}

} // namespace orv::sim::tester

/*
 * Runs persistence calls through a master object in the same process: a call builds the request
 * bytes, passes them to handle() and decodes the reply. One mutex covers each call from start to
 * end, so requests reach the master one at a time and the counters agree with what it has seen.
 * The time-out arguments are unused, since handle() returns its reply directly.
 */
#include "state/testsupport/InProcessPersistenceClient.h"

#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::testsupport
{

using orv::velmora::persistence::common::PersistenceKeyConfig;
using orv::velmora::persistence::common::PersistenceKeyStatus;
using orv::velmora::persistence::common::PersMessage;

InProcessPersistenceClient::InProcessPersistenceClient(const Options& options, const Values& initialValues)
    : m_pMaster(std::make_unique<orv::sim::persmaster::PersMasterService>(options, initialValues))
{
}

void InProcessPersistenceClient::restartMaster(const Options& options)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The old master is destroyed before the new one is built, so the two never exist over the
    // store file together. Only the master is replaced: counters, recorded configures and stores
    // still due to fail carry over.
    m_pMaster.reset();
    m_pMaster = std::make_unique<orv::sim::persmaster::PersMasterService>(options, Values());
}

void InProcessPersistenceClient::failNextStores(int count, int status)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces what is left of an earlier order. After failNextStores(2, 7) two stores return 7
    // and the third reaches the master; a count of 0 cancels the failures.
    m_FailingStores = count;
    m_FailStatus = status;
}

void InProcessPersistenceClient::init()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_InitCount;
}

std::vector<bool> InProcessPersistenceClient::syncConfigure(const std::vector<PersistenceKeyConfig>& items,
                                                            int32_t)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Recorded before the master answers, so requests that fail are in the list as well.
    m_Configures.push_back(items);
    const auto reply = m_pMaster->handle(PersMessage::makeConfigureRequest(items));
    std::vector<PersistenceKeyStatus> records;
    // Without a readable reply each item counts as failed. Otherwise the results follow the
    // records of the reply, in their order.
    if (!reply ||
        !PersMessage::readConfigureReply(reply->data(), static_cast<uint32_t>(reply->size()), records))
    {
        return std::vector<bool>(items.size(), false);
    }
    std::vector<bool> results;
    for (const PersistenceKeyStatus& record : records)
    {
        results.push_back(record.m_Status == PersMessage::STATUS_SUCCESS);
    }
    return results;
}

int32_t InProcessPersistenceClient::syncLoad(uint32_t nameSpace, uint32_t key,
                                             orv::common::ipc::RpcBuffer& value, int32_t)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto reply = m_pMaster->handle(PersMessage::makeLoadRequest(nameSpace, key));
    int32_t status = PersMessage::STATUS_NO_REPLY;
    if (!reply || !PersMessage::readStatus(reply->data(), static_cast<uint32_t>(reply->size()), status))
    {
        return PersMessage::STATUS_NO_REPLY;
    }
    // As the client's reply area: the value's capacity, and no more than a synchronous load takes.
    const uint32_t room = std::min(value.getCapacity(), PersMessage::SYNC_LOAD_LIMIT);
    // The subtraction is unsigned and counts on a reply that holds a full header. A longer value
    // is cut without notice: a capacity of 4 takes at most the first 4 bytes of a 10-byte value,
    // and the returned status is still the master's.
    const uint32_t count =
        std::min(static_cast<uint32_t>(reply->size()) - PersMessage::REPLY_HEADER_SIZE, room);
    if (count > 0)
    {
        value.storeBlob(reply->data() + PersMessage::REPLY_HEADER_SIZE, count);
    }
    // Rewinds so that the caller reads from the start, also when nothing was copied.
    value.setPos(0);
    return status;
}

int32_t InProcessPersistenceClient::syncStore(uint32_t nameSpace, uint32_t key,
                                              orv::common::ipc::RpcBuffer& value, int32_t)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Counted ahead of the failure check, so getStoreCount() includes stores that were made to
    // fail.
    ++m_StoreCount;
    if (m_FailingStores > 0)
    {
        --m_FailingStores;
        return m_FailStatus;
    }
    const auto reply =
        m_pMaster->handle(PersMessage::makeStoreRequest(nameSpace, key, value.getData(), value.getSize()));
    int32_t status = PersMessage::STATUS_NO_REPLY;
    if (!reply || !PersMessage::readStatus(reply->data(), static_cast<uint32_t>(reply->size()), status))
    {
        return PersMessage::STATUS_NO_REPLY;
    }
    return status;
}

int InProcessPersistenceClient::getStoreCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_StoreCount;
}

int InProcessPersistenceClient::getInitCount() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_InitCount;
}

std::vector<std::vector<PersistenceKeyConfig>> InProcessPersistenceClient::getConfigureRequests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy made under the lock; a reference would let the caller read the list while
    // another thread adds to it.
    return m_Configures;
}

InProcessPersistenceClient::Values InProcessPersistenceClient::getValues() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pMaster->getValues();
}

} // namespace orv::velmora::system::swdownload::testsupport

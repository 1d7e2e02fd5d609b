/*
 * Plays a persistence master from scripted answers and logs what it is asked. open() hands out
 * Session objects that hold a reference to the fake and write straight into its records, so the
 * fake has to outlive its sessions. Answers and serving positions belong to the fake, so a second
 * session goes on in a key's list where the first one stopped.
 */
#include "state/testsupport/FakePersistence.h"

#include "bus/persistence/common/PersMessage.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>

namespace orv::velmora::common::test
{

using persistence::common::PersistenceKeyConfig;
using persistence::common::PersMessage;

class FakePersistence::Session : public IPersistenceSession
{
public:
    // The constructor and destructor keep m_OpenSessions balanced, so a test can see a session
    // that was not released.
    explicit Session(FakePersistence& owner) : m_Owner(owner) { ++m_Owner.m_OpenSessions; }
    ~Session() override { --m_Owner.m_OpenSessions; }

    std::vector<bool> syncConfigure(const std::vector<PersistenceKeyConfig>& items,
                                    int32_t timeoutMs) override
    {
        for (const PersistenceKeyConfig& item : items)
        {
            m_Owner.m_Calls.push_back(Call{"configure", item.m_Namespace, item.m_Key, timeoutMs});
            m_Owner.m_Configured.push_back(item);
        }
        return std::vector<bool>(items.size(), m_Owner.m_ConfigureOk);
    }

    int32_t syncLoad(uint32_t nameSpace, uint32_t key, orv::common::ipc::RpcBuffer& value,
                     int32_t timeoutMs) override
    {
        m_Owner.m_Calls.push_back(Call{"load", nameSpace, key, timeoutMs});
        const auto found = m_Owner.m_Answers.find({nameSpace, key});
        if (found == m_Owner.m_Answers.end() || found->second.empty())
        {
            return PersMessage::STATUS_NO_VALUE;
        }
        size_t& served = m_Owner.m_Served[{nameSpace, key}];
        // With two answers, successive loads use index 0, 1, 1, 1: served keeps growing while the
        // index stops at size - 1. The check for an empty list above keeps that subtraction from
        // wrapping.
        const Answer& answer = found->second[std::min(served, found->second.size() - 1)];
        ++served;
        // With another status the caller's buffer stays untouched.
        if (answer.status == PersMessage::STATUS_SUCCESS)
        {
            // As the client does: the value from the start of the caller's area.
            value.setPos(0);
            value.storeBlob(answer.value.data(), static_cast<uint32_t>(answer.value.size()));
            value.setPos(0);
        }
        return answer.status;
    }

private:
    FakePersistence& m_Owner;
};

void FakePersistence::setAnswers(uint32_t nameSpace, uint32_t key, const std::vector<Answer>& answers)
{
    // A new list also rewinds the position, so the next load gets its first answer.
    m_Answers[{nameSpace, key}] = answers;
    m_Served[{nameSpace, key}] = 0;
}

std::unique_ptr<IPersistenceSession> FakePersistence::open(uint32_t clientId)
{
    m_OpenedClients.push_back(clientId);
    return std::make_unique<Session>(*this);
}

} // namespace orv::velmora::common::test

#ifndef KARVEX_STATE_TESTSUPPORT_FAKEPERSISTENCE_H
#define KARVEX_STATE_TESTSUPPORT_FAKEPERSISTENCE_H

#include "state/IPersistenceConnector.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::common::test
{

/**
 * A persistence master as the unit-state readers see it. Loads of a key are answered from its
 * list of answers in turn, the last one repeating; a key without answers has no value (status 5).
 * Every session and call is recorded.
 */
class FakePersistence : public IPersistenceConnector
{
public:
    struct Answer
    {
        int32_t status;
        std::vector<uint8_t> value;
    };

    struct Call
    {
        std::string kind; // "configure" or "load"
        uint32_t nameSpace;
        uint32_t key;
        int32_t timeoutMs;
    };

    void setAnswers(uint32_t nameSpace, uint32_t key, const std::vector<Answer>& answers);
    /// What every configured item reports.
    void setConfigureResult(bool ok) { m_ConfigureOk = ok; }

    const std::vector<Call>& getCalls() const { return m_Calls; }
    const std::vector<uint32_t>& getOpenedClients() const { return m_OpenedClients; }
    int getOpenSessions() const { return m_OpenSessions; }
    std::vector<persistence::common::PersistenceKeyConfig> getConfiguredKeys() const { return m_Configured; }

    std::unique_ptr<IPersistenceSession> open(uint32_t clientId) override;

private:
    class Session;

    std::map<std::pair<uint32_t, uint32_t>, std::vector<Answer>> m_Answers;
    std::map<std::pair<uint32_t, uint32_t>, size_t> m_Served;
    bool m_ConfigureOk = true;
    std::vector<Call> m_Calls;
    std::vector<uint32_t> m_OpenedClients;
    std::vector<persistence::common::PersistenceKeyConfig> m_Configured;
    int m_OpenSessions = 0;
};

} // namespace orv::velmora::common::test

#endif

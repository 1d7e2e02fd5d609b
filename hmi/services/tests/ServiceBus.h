#pragma once

// The bus of the HMI services' tests: one stand-in bus manager for the test program, this
// process's bus client connected to it over native messages as the service ("ZURU"), which
// the providers and listeners reach through ICommunicationClient, and the manager's TCP
// address for the stand-in HMI. A test program registers it once:
//     const auto* const s_pBus = ::testing::AddGlobalTestEnvironment(new ServiceBus);

#include "bus/CommunicationClient.h"
#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "hmi/runtime/swdlprogress/ZuruProgressTable.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "sim/busmgr/testsupport/BusManagerProcess.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::dsi::test
{

/// The text of a GeneralProgress value as the HMI reads it, its fields named by the table.
inline std::string generalProgress(const std::vector<int>& values)
{
#define KARVEX_FIELD_NAME(type, name) #name,
    static const char* const s_Names[] = {ZURUPROGRESS_GENERALPROGRESS_FIELDS(KARVEX_FIELD_NAME)};
#undef KARVEX_FIELD_NAME
    std::string text = "{";
    for (size_t i = 0; i < values.size() && i < sizeof s_Names / sizeof s_Names[0]; ++i)
    {
        text += (i == 0 ? "" : ", ") + std::string(s_Names[i]) + ": " + std::to_string(values[i]);
    }
    return text + "}";
}

class ServiceBus : public ::testing::Environment
{
public:
    void SetUp() override
    {
        m_pChannels = std::make_unique<orv::qnx::testsupport::ScopedChannelDirectory>();
        m_pManager = std::make_unique<orv::sim::busmgr::testsupport::BusManagerProcess>();
        m_pClient = std::make_unique<orv::communication::CommunicationClient>(
            orv::communication::OrvEventSerializer::getInstance());
        ASSERT_TRUE(orv::communication::ICommunicationClient::setInstance(m_pClient.get()));
        m_pClient->connect("ZURU", m_pManager->getQnxUrl().c_str(), false);
        tcpUrl() = m_pManager->getTcpUrl();
    }
    void TearDown() override
    {
        m_pClient.reset();
        m_pManager.reset();
        m_pChannels.reset();
    }
    /// Where the stand-in HMI connects.
    static std::string& tcpUrl()
    {
        static std::string s_Url;
        return s_Url;
    }

private:
    std::unique_ptr<orv::qnx::testsupport::ScopedChannelDirectory> m_pChannels;
    std::unique_ptr<orv::sim::busmgr::testsupport::BusManagerProcess> m_pManager;
    std::unique_ptr<orv::communication::CommunicationClient> m_pClient;
};

} // namespace orv::velmora::system::swdownload::dsi::test

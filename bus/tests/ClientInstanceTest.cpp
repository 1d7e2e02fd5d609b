/*
 * Checks that the process-wide bus objects exist once: eight threads ask for the client and the
 * serializer at the same time and must see equal addresses, and a client installed through the
 * interface stays in place when a second one is offered.
 */
#include "bus/CommunicationClient.h"
#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/testsupport/FakeBus.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using orv::communication::CommunicationClient;
using orv::communication::ICommunicationClient;
using orv::communication::OrvEventSerializer;
using orv::communication::testsupport::FakeBus;

namespace
{

// Threads asking at once for the process-wide objects all get the same one.
TEST(ClientInstanceTest, FirstUseFromManyThreadsMakesOne)
{
    constexpr int THREADS = 8;
    std::vector<const void*> clients(THREADS);
    std::vector<const void*> serializers(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
    {
        // Each thread writes its own slot of the presized vectors, so no lock is needed. The index
        // is captured by value because the loop variable moves on while the thread starts.
        threads.emplace_back(
            [&, i]
            {
                clients[i] = CommunicationClient::getInstance();
                serializers[i] = OrvEventSerializer::getInstance();
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (int i = 1; i < THREADS; ++i)
    {
        EXPECT_EQ(clients[0], clients[i]);
        EXPECT_EQ(serializers[0], serializers[i]);
    }
}

// An installed client is the one everybody gets; the first installation wins.
TEST(ClientInstanceTest, InstalledClientIsKept)
{
    // Static, because the installed pointer stays in the process-wide place after this test has
    // returned.
    static FakeBus s_Bus;
    static FakeBus s_Other;
    ASSERT_TRUE(ICommunicationClient::setInstance(&s_Bus.m_Client));
    EXPECT_FALSE(ICommunicationClient::setInstance(&s_Other.m_Client));
    EXPECT_EQ(&s_Bus.m_Client, ICommunicationClient::getInstance());
}

} // namespace

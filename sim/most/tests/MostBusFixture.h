#ifndef KARVEX_SIM_MOST_TESTS_MOSTBUSFIXTURE_H
#define KARVEX_SIM_MOST_TESTS_MOSTBUSFIXTURE_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/carcom/CarComEventReceive.h"
#include "devices/most/MostEventWrapper.h"
#include "devices/most/MostReceiveContext.h"
#include "devices/most/api/MostTransmitter.h"
#include "sim/busmgr/BusManager.h"
#include "sim/busmgr/TcpFrontEnd.h"
#include "sim/most/MostSimRing.h"

#include <gtest/gtest.h>

namespace orv::sim::most::test
{

/// The manager's receiving end: decodes device messages as the product does and hands them
/// to a handler, on the manager client's dispatch thread; sends through its own transmitter.
class ManagerEnd : public orv::carcom::interface::carcomevents::CarComEventReceive
{
public:
    ManagerEnd(orv::communication::CommunicationClient& client,
               orv::communication::OrvEventSerializer& serializer,
               orv::velmora::system::swdownload::device::most::IMostEventHandler& handler);
    ~ManagerEnd() override;

    orv::velmora::system::swdownload::device::most::MostTransmitter m_Transmitter;

protected:
    void onCarComEvent(uint32_t, uint32_t, uint32_t eventId, uint16_t length, const uint8_t* pData) override;

private:
    orv::communication::CommunicationClient& m_Client;
    orv::velmora::system::swdownload::device::most::IMostEventHandler& m_Handler;
    orv::velmora::system::swdownload::device::most::MostReceiveContext m_Context;
};

/// Returns once the bus manager has taken every subscription the client sent before: it
/// routes one sender's frames in order, so an event the client subscribed itself came back.
void waitForSubscriptions(orv::communication::CommunicationClient& client,
                          orv::communication::OrvEventSerializer& serializer);

/// Returns once every event `from` sent before has reached `to`'s receivers: the manager
/// routes one sender's frames in order, so the event sent last is dispatched last.
void waitForDelivery(orv::communication::CommunicationClient& from, orv::communication::CommunicationClient& to,
                     orv::communication::OrvEventSerializer& toSerializer);

/// The ring most cases run against: a radio (0x101) with one application module and an
/// amplifier (0x102) without modules.
struct RadioAndAmplifier
{
    orv::sim::most::MostSimDevice* pRadio;
    orv::sim::most::MostSimDevice* pAmplifier;
};
RadioAndAmplifier addRadioAndAmplifier(orv::sim::most::MostSimRing& ring);

/// The stand-in bus manager in this process and two clients on it: the devices' and the
/// manager's.
class MostBusFixture : public ::testing::Test
{
protected:
    MostBusFixture();

    orv::sim::busmgr::BusManager m_Manager;
    orv::sim::busmgr::TcpFrontEnd m_FrontEnd;
    orv::communication::OrvEventSerializer m_DeviceSerializer;
    orv::communication::CommunicationClient m_DeviceClient;
    orv::communication::OrvEventSerializer m_ManagerSerializer;
    orv::communication::CommunicationClient m_ManagerClient;
};

} // namespace orv::sim::most::test

#endif

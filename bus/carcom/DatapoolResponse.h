#ifndef ORV_CARCOM_INTERFACE_DATAPOOL_DATAPOOLRESPONSE_H
#define ORV_CARCOM_INTERFACE_DATAPOOL_DATAPOOLRESPONSE_H

#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::carcom::interface::datapool
{

/**
 * Receives the datapool answers of one response event id and hands the values of the
 * datapool ids 0x2000-0x20B4, 0x2A00-0x2B51 and 0x2D00-0x2E78 to onDatapoolValue, on the
 * dispatch thread. An answer whose block is too short for a value gives status 7 and 0.
 */
class DatapoolResponse : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    // The bus client and serializer default to the process's.
    explicit DatapoolResponse(orv::communication::ICommunicationClient* pClient = nullptr,
                              orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~DatapoolResponse() override;
    DatapoolResponse(const DatapoolResponse&) = delete;
    DatapoolResponse& operator=(const DatapoolResponse&) = delete;

    void registerEvent(uint32_t responseEventId);

    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;

protected:
    virtual void onDatapoolValue(int datapoolId, uint8_t status, int value) = 0;

private:
    void dispatch(int datapoolId, int status, int length, const uint8_t* pData);

    orv::communication::ICommunicationClient* const m_pClient;
    orv::communication::OrvEventSerializer* const m_pSerializer;
    uint32_t m_ResponseEventId;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::carcom::interface::datapool

#endif

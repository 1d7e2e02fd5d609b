#ifndef ORV_CARCOM_INTERFACE_DATAPOOL_DATAPOOLREQUEST_H
#define ORV_CARCOM_INTERFACE_DATAPOOL_DATAPOOLREQUEST_H

#include "platform/common/logging/Logger.h"

#include <cstdint>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::carcom::interface::datapool
{

/**
 * Sends datapool requests on one request event id: reads (kind 1), writes (kind 0, or 6
 * with the flag) and kinds 4 and 5. Every request carries a copy of its bytes.
 */
class DatapoolRequest
{
public:
    /// pClient: the bus client to send through (null: the process's).
    explicit DatapoolRequest(uint32_t requestEventId,
                             orv::communication::ICommunicationClient* pClient = nullptr);
    virtual ~DatapoolRequest();

    /// False without a bus client, or for a null pointer with a length.
    bool send(int datapoolId, int kind, int extraWord, uint16_t length, const uint8_t* pData);
    bool writeData(int datapoolId, const uint8_t* pData, uint16_t length, uint8_t extraWord, bool flag);
    bool writeValue(int datapoolId, int value, int extraWord, bool flag);
    bool writeValue64(int datapoolId, int64_t value, int extraWord, bool flag);
    bool requestValue(int datapoolId);
    bool sendKind4(int datapoolId);
    bool sendKind5(int datapoolId);

private:
    const uint32_t m_RequestEventId;
    orv::communication::ICommunicationClient* const m_pClient;
    orv::common::logging::Logger m_Logger;
};

} // namespace orv::carcom::interface::datapool

#endif

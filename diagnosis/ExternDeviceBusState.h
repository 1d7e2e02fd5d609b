#ifndef KARVEX_DIAGNOSIS_EXTERNDEVICEBUSSTATE_H
#define KARVEX_DIAGNOSIS_EXTERNDEVICEBUSSTATE_H

#include "bus/carcom/DatapoolRequest.h"
#include "bus/carcom/DatapoolResponse.h"

#include <cstdint>
#include <mutex>

namespace orv::velmora::system::swdownload::diagnosis
{

/**
 * Whether the car's external devices are reachable, from two values of the vehicle's data
 * pool: 8264 (the external device side, value 1 when up) and 8372 (the MOST ring, the low
 * three bits set when up). A side counts as up once its condition has held for more than
 * 2000 ms without a contrary value; a side whose flag is clear is never asked for: the device
 * side then counts as up, the MOST side takes no part. Only status 4 answers count.
 *
 * Responses arrive on the dispatch thread, queries on the diagnosis worker; m_Mutex guards
 * every field below it.
 */
class ExternDeviceBusState : public orv::carcom::interface::datapool::DatapoolResponse
{
public:
    static constexpr uint32_t REQUEST_EVENT = 0x080e0005;
    static constexpr uint32_t RESPONSE_EVENT = 0x080e0006;
    static constexpr int DEVICE_VALUE = 8264;
    static constexpr int MOST_VALUE = 8372;
    static constexpr uint8_t STATUS_VALID = 4;
    /// A condition must have held longer than this.
    static constexpr uint32_t STEADY_MILLIS = 2000;

    /// deviceConfigured: value 8264 is asked for and awaited; mostConfigured: value 8372 is
    /// asked for and, until setMostRequired says otherwise, takes part. The client and
    /// serializer default to the process's.
    ExternDeviceBusState(bool deviceConfigured, bool mostConfigured,
                         orv::communication::ICommunicationClient* pClient = nullptr,
                         orv::communication::OrvEventSerializer* pSerializer = nullptr);
    ~ExternDeviceBusState() override;

    bool areExternDevicesReady();
    /// Whether the MOST side takes part; nothing changes while it is not configured.
    void setMostRequired(bool required);

protected:
    void onDatapoolValue(int datapoolId, uint8_t status, int value) override;

private:
    struct Side
    {
        bool up = false;
        bool pending = false;
        uint32_t since = 0;
    };

    /// Under m_Mutex.
    static void update(Side& side, uint8_t status, bool condition);
    static void promote(Side& side, uint32_t now);

    orv::communication::ICommunicationClient* const m_pClient;
    orv::carcom::interface::datapool::DatapoolRequest m_DatapoolRequest;
    const bool m_MostConfigured;
    std::mutex m_Mutex; // guards the fields below
    bool m_MostRequired;
    Side m_Most;
    Side m_Device;
};

} // namespace orv::velmora::system::swdownload::diagnosis

#endif

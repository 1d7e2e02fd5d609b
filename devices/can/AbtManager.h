#ifndef KARVEX_DEVICES_CAN_ABTMANAGER_H
#define KARVEX_DEVICES_CAN_ABTMANAGER_H

#include "devices/can/IAbtDeviceSearch.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/LimitedSemaphore.h"
#include "platform/common/types/SmartPtr.h"

namespace orv::communication
{
class ICommunicationClient;
class OrvEventSerializer;
} // namespace orv::communication

namespace orv::velmora::system::swdownload::utils
{
class ZuruWorker;
}

namespace orv::velmora::system::swdownload::device
{
class GuardedDownloadDeviceList;
}

namespace orv::velmora::system::swdownload::device::abt
{

class AbtCanEventReceiver;

/**
 * Finds the display and registers at most one download device for it, for the life of the
 * process. Every attempt runs on the worker: one at start-up, one after every frame of the
 * display that answers nothing, and a waiting chain that prompts the display and waits
 * WAIT_MS at a time until a device is registered. The waits hold up the other tasks of the
 * worker; nothing is refused for it.
 */
class AbtManager : public IAbtDeviceSearch, private orv::common::props::Uncopyable
{
public:
    static constexpr uint32_t WAIT_MS = 10000;

    /// Never throws: a failure is logged and the result holds what was built before it. The
    /// client and serializer default to the process's.
    static orv::common::types::SmartPtr<AbtManager>
    create(GuardedDownloadDeviceList& deviceList, utils::ZuruWorker* pWorker,
           orv::communication::ICommunicationClient* pClient = nullptr,
           orv::communication::OrvEventSerializer* pSerializer = nullptr);

    AbtManager(GuardedDownloadDeviceList& deviceList, utils::ZuruWorker* pWorker);
    ~AbtManager() override;

    void setReceiver(const orv::common::types::SmartPtr<AbtCanEventReceiver>& receiver)
    {
        m_pReceiver = receiver;
    }
    orv::common::types::SmartPtr<AbtCanEventReceiver> getReceiver() const { return m_pReceiver; }

    void startTryInstantiateDevices() override;
    void startWaitForDevices();
    /// Task bodies (worker).
    void tryInstantiateDevices();
    void waitForDevices();

private:
    bool tryInstantiateExtendendCanDevice();
    bool tryInstantiateBasicCanDevice();

    orv::common::logging::Logger m_Logger;
    orv::common::types::SmartPtr<AbtCanEventReceiver> m_pReceiver;
    GuardedDownloadDeviceList& m_DeviceList;
    utils::ZuruWorker* const m_pWorker;
    // Worker only.
    bool m_ExtendedCanDeviceFound;
    bool m_BasicCanDeviceFound;
    orv::common::system::LimitedSemaphore m_DeviceSemaphore;
};

} // namespace orv::velmora::system::swdownload::device::abt

#endif

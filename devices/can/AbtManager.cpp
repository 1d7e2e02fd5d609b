/*
 * Searches for a display through tasks on the worker and registers a download device for whichever
 * of two CAN protocols answers. An attempt probes the extended protocol first and the basic one
 * only when that finds nothing; success sets a flag and raises m_DeviceSemaphore. The waiting task
 * prompts the display, blocks on that semaphore and queues itself again after a timeout without a
 * device. Both tasks need the receiver, so create sets it before it queues either.
 */
#include "devices/can/AbtManager.h"

#include "control/ObserverRegistry.h"
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IBackDocumentationObserver.h"
#include "control/api/ICheckObserver.h"
#include "control/api/IDownloadObserver.h"
#include "control/api/IModuleUpdateObserver.h"
#include "devices/can/AbtCanDevice.h"
#include "devices/can/AbtCanEventReceiver.h"
#include "devices/can/AbtExtCanDevice.h"
#include "devices/can/api/CanswdlException.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"

#include <stdexcept>

namespace orv::velmora::system::swdownload::device::abt
{

using orv::common::types::SmartPtr;
using orv::velmora::system::swdownload::definitions::CanswdlException;

SmartPtr<AbtManager> AbtManager::create(GuardedDownloadDeviceList& deviceList, utils::ZuruWorker* pWorker,
                                        orv::communication::ICommunicationClient* pClient,
                                        orv::communication::OrvEventSerializer* pSerializer)
{
    orv::common::logging::Logger logger("orv.system.zuru.acr");
    logger << 1 << "Creating ABT manager";
    SmartPtr<AbtManager> manager;
    try
    {
        // If this constructor throws, the result is empty; if building the receiver throws, the
        // caller gets a manager without one and no task has been queued.
        manager = SmartPtr<AbtManager>(new AbtManager(deviceList, pWorker));
        logger << 1 << "Creating ABT receiver";
        // The receiver gets a plain pointer back to the manager while the manager holds the
        // receiver by SmartPtr, so the two do not own each other in a cycle.
        manager->setReceiver(
            SmartPtr<AbtCanEventReceiver>(new AbtCanEventReceiver(manager.get(), pClient, pSerializer)));
        // The first attempt runs before the first wait.
        manager->startTryInstantiateDevices();
        manager->startWaitForDevices();
    }
    catch (const std::exception& e)
    {
        logger << 5 << "Failed to create ABT manager: " << e.what();
    }
    return manager;
}

AbtManager::AbtManager(GuardedDownloadDeviceList& deviceList, utils::ZuruWorker* pWorker)
    : m_Logger("orv.system.zuru.abt"), m_pReceiver(), m_DeviceList(deviceList), m_pWorker(pWorker),
      m_ExtendedCanDeviceFound(false), m_BasicCanDeviceFound(false), m_DeviceSemaphore(0, 1)
{
}

AbtManager::~AbtManager() = default;

void AbtManager::startTryInstantiateDevices()
{
    m_Logger << 1 << "AbtManager::startTryInstantiateDevices()";
    // The task captures a bare this, so the manager must outlive whatever is still queued on the
    // worker.
    m_pWorker->queueTask(utils::createFunctionTask([this] { tryInstantiateDevices(); }));
}

void AbtManager::startWaitForDevices()
{
    m_Logger << 1 << "AbtManager::startWaitForDevices()";
    m_pWorker->queueTask(utils::createFunctionTask([this] { waitForDevices(); }));
}

void AbtManager::tryInstantiateDevices()
{
    m_Logger << 1 << "AbtManager::tryInstantiateDevices()";
    if (m_ExtendedCanDeviceFound || m_BasicCanDeviceFound)
    {
        return;
    }
    try
    {
        // The flag is assigned only when the probe returns. If it throws, the flag stays false and
        // a later attempt probes again.
        m_ExtendedCanDeviceFound = tryInstantiateExtendendCanDevice();
        if (!m_ExtendedCanDeviceFound)
        {
            m_BasicCanDeviceFound = tryInstantiateBasicCanDevice();
            if (!m_BasicCanDeviceFound)
            {
                return;
            }
        }
        m_Logger << 2 << "AbtManager::tryInstantiateDevices(): Got an ABT device.";
        // Leaves a token behind, so a waitForDevices task that runs after this one returns from
        // down at once instead of blocking for WAIT_MS.
        m_DeviceSemaphore.up();
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "Exception inside timer function: " << e.what();
    }
}

bool AbtManager::tryInstantiateExtendendCanDevice()
{
    m_Logger << 1 << "AbtManager::tryInstantiateExtendendCanDevice()";
    if (!m_pReceiver)
    {
        return false;
    }
    // Construction already starts the device's machine and worker thread, before anything is known
    // to answer. When the probe fails, this local pointer is dropped on return.
    SmartPtr<AbtExtCanDevice> device(new AbtExtCanDevice(m_pReceiver));
    const ExternalDeviceInfo info = device->getExternalDeviceInfo();
    if (info.getBusKind() == BUS_KIND_NONE)
    {
        return false;
    }
    m_Logger << 2 << "ABT device uses extended CAN protocol";
    m_DeviceList.registerDevice(SmartPtr<IDownloadDevice>(device));
    using namespace orv::velmora::system::swdownload::observers;
    ObserverRegistry* pRegistry = ObserverRegistry::getInstance();
    // The cast is decided at run time and yields null for an interface the object does not
    // implement. ISystemObserver is a direct base, so its registration below needs no cast.
    pRegistry->addBackDocumentationObserver(dynamic_cast<IBackDocumentationObserver*>(device.get()));
    pRegistry->addCheckObserver(dynamic_cast<ICheckObserver*>(device.get()));
    pRegistry->addDownloadObserver(dynamic_cast<IDownloadObserver*>(device.get()));
    pRegistry->addModuleUpdateObserver(dynamic_cast<IModuleUpdateObserver*>(device.get()));
    pRegistry->addSystemObserver(device.get());
    return true;
}

bool AbtManager::tryInstantiateBasicCanDevice()
{
    m_Logger << 1 << "AbtManager::tryInstantiateBasicCanDevice()";
    if (!m_pReceiver)
    {
        return false;
    }
    ExternalDeviceInfo info;
    // A CanswdlException counts as no display found. Other exceptions pass on to
    // tryInstantiateDevices, which logs them.
    try
    {
        info = AbtCanDevice::getDeviceInfo(*m_pReceiver);
    }
    catch (const CanswdlException&)
    {
        return false;
    }
    if (info.getIdentifier().toString().empty())
    {
        return false;
    }
    m_Logger << 2 << "ABT device uses basic CAN protocol";
    m_DeviceList.registerDevice(SmartPtr<IDefaultDownloadDevice>(new AbtCanDevice(info, m_pReceiver)));
    return true;
}

void AbtManager::waitForDevices()
{
    m_Logger << 1 << "AbtManager::waitForDevices()";
    if (!m_pReceiver)
    {
        m_Logger << 5 << "AbtManager::waitForDevices(): No ABT receiver, giving up.";
        return;
    }
    try
    {
        if (!m_ExtendedCanDeviceFound && !m_BasicCanDeviceFound)
        {
            m_pReceiver->sendDeviceTriggers();
        }
        // Requeues instead of looping, because attempts run on this same worker: a loop here would
        // keep them from running and the flags from changing. The flags are checked as well, so a
        // timeout after a device was found still ends the chain.
        if (!m_DeviceSemaphore.down(WAIT_MS) && !m_ExtendedCanDeviceFound && !m_BasicCanDeviceFound)
        {
            m_pWorker->queueTask(utils::createFunctionTask([this] { waitForDevices(); }));
            return;
        }
        m_Logger << 2 << "AbtManager::waitForDevices(): Waiting ends.";
    }
    catch (const std::exception& e)
    {
        // Nothing is queued on this path, so an exception ends the waiting chain; attempts queued
        // through startTryInstantiateDevices still run.
        m_Logger << 5 << "AbtManager::waitForDevices(): Exception:" << e.what();
    }
}

} // namespace orv::velmora::system::swdownload::device::abt

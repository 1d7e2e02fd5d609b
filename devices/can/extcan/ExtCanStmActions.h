#ifndef KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMACTIONS_H
#define KARVEX_DEVICES_CAN_EXTCAN_EXTCANSTMACTIONS_H

#include <string>

namespace orv::common::stm
{
class IDataPool;
class IEventParameter;
} // namespace orv::common::stm

namespace orv::velmora::system::swdownload
{
namespace module
{
class ModuleUpdate;
}
namespace device
{
class DeviceIdentifier;
}
} // namespace orv::velmora::system::swdownload

namespace orv::velmora::system::swdownload::device::stm::extcan
{

// The guards, actions and error hook of ExtCanStm, all on the machine's worker thread. An
// action that misses what it needs (data pool, device, receiver, parameter) does nothing.
using orv::common::stm::IDataPool;
using orv::common::stm::IEventParameter;

bool isDeviceRebootFlag(IDataPool* pDataPool);

void action_MostStable_false(IDataPool* pDataPool, IEventParameter* pParameter);
void action_MostStable_true(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadControl_Status_NormalOperation(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadControl_Status_DownloadMode(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadControl_Status_DownloadAvailable(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadControl_Status_StartApplication(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadControl_Status_DownloadAborted(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadingAbort_Extern(IDataPool* pDataPool, IEventParameter* pParameter);
void action_ErrorStatus_DeviceIsAborted(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Set_DeviceRebootFlag_true(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Set_DeviceRebootFlag_false(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_Downloading(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_Rebooting(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_DownloadMode(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_NormalOperation(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_WaitingForDL(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_DownloadFinished(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadStatus_Status_DownloadAborted(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DownloadingAbort_MostStable(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DevDesSet(IDataPool* pDataPool, IEventParameter* pParameter);
void action_DeviceDescription_Status(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Response_OpenSysFile(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Response_GetBlockEx(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Response_CloseFile(IDataPool* pDataPool, IEventParameter* pParameter);
void action_Set_ProgressBar(IDataPool* pDataPool, IEventParameter* pParameter);

/// Every event no state takes: the error reported, a running download aborted, the user asked
/// whether to retry, and the device's update released with the error code.
void handleError(IDataPool* pDataPool, IEventParameter* pParameter);

/// "device::module", with " (Bootloader)" for a boot-loader module; the device alone without one.
std::string makeModuleProgressText(const DeviceIdentifier& device, const module::ModuleUpdate* pModule);

/// Result r for the closed (or the current) module: tracker and journal told.
void finishClosedModule(IDataPool* pDataPool, int result, bool journal);
void finishCurrentModule(IDataPool* pDataPool, int result, bool journal);

} // namespace orv::velmora::system::swdownload::device::stm::extcan

#endif

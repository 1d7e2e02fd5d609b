#ifndef KARVEX_DEVICES_COCONTROLLER_COCONTROLLERACTIONS_H
#define KARVEX_DEVICES_COCONTROLLER_COCONTROLLERACTIONS_H

#include "foundation/stm/StmTables.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::system::swdownload::device::stm
{

class CoControllerData;

// The actions and guards the controllers' update machines share, on what every controller's
// data pool holds (CoControllerData). An action leaves a pool of another class alone; a guard
// does not hold for it.

/// Sends the request (request byte, command, three zero bytes) and awaits the answer.
void sendRequest(CoControllerData& data, uint8_t request, uint8_t command, std::vector<uint8_t> answer);

void resetReadyRetryCounter(orv::common::stm::IDataPool* pDataPool,
                            orv::common::stm::IEventParameter* pParameter);
void decrementReadyRetryCounter(orv::common::stm::IDataPool* pDataPool,
                                orv::common::stm::IEventParameter* pParameter);
void decrementFlashResetRetryCounter(orv::common::stm::IDataPool* pDataPool,
                                     orv::common::stm::IEventParameter* pParameter);
void setResultSuccess(orv::common::stm::IDataPool* pDataPool, orv::common::stm::IEventParameter* pParameter);
/// Also the machines' error handler: any event without a transition fails the update.
void setResultFailure(orv::common::stm::IDataPool* pDataPool, orv::common::stm::IEventParameter* pParameter);

bool isReadyRetryCounterZero(orv::common::stm::IDataPool* pDataPool);
bool isFlashResetRetryCounterZero(orv::common::stm::IDataPool* pDataPool);
bool isLastFrame(orv::common::stm::IDataPool* pDataPool);

} // namespace orv::velmora::system::swdownload::device::stm

#endif

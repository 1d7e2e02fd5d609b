#ifndef KARVEX_DEVICES_MOST_STM_MANAGER_MOSTMGRSTM_H
#define KARVEX_DEVICES_MOST_STM_MANAGER_MOSTMGRSTM_H

#include "foundation/stm/AbstractStateMachine.h"

#include <array>
#include <cstdint>

namespace orv::velmora::system::swdownload::device::most::stm::manager
{

class Data;

/**
 * The machine of the MOST download manager: it follows the ring's function block, brings all
 * devices into the mode download control asks for and waits until each reported it, registers
 * the devices that describe themselves and hands the download slot to one device at a time.
 * Its data pool is the manager's Data; it runs on the MOST thread only.
 */
class MostMgrStm : public orv::common::stm::AbstractStateMachine
{
public:
    struct EventEnum
    {
        enum e : orv::common::stm::EventId
        {
            EVT_DEVICE_STATE = 1,
            EVT_EXTERN_DOWNLOAD_MODE = 2,
            EVT_FBLOCK_AVAILABLE = 3,
            EVT_FBLOCK_NOT_AVAILABLE = 4,
            EVT_GET_DEVICE_DESCRIPTION = 5,
            EVT_VERSION_ERROR = 6,
            EVT_INFO_NOTIFICATION = 7,
            EVT_EXTERN_DOWNLOAD_FINISHED = 8,
            EVT_DEVICE_REQ_DOWNLOAD_AVAILABLE = 9,
            EVT_EXTERN_DOWNLOAD_ABORT = 10,
            EVT_EXTERN_START_APPLICATION = 11,
            EVT_EXTERN_REBOOT = 12,
            EVT_USER_INPUT_ABORT = 13,
            EVT_USER_INPUT_RETRY = 14,
            EVT_USER_INPUT_SKIP = 15,
            EVT_USER_INPUT_TIMEOUT = 16,
        };
    };

    static constexpr uint16_t STATE_COUNT = 37;
    static constexpr uint16_t MAX_DEPTH = 4;

    explicit MostMgrStm(Data* pDataPool);

    orv::common::stm::IDataPool* getDataPool() override;

    /// "EVT_DEVICE_STATE"; "(unknown event ID)" for an id without a name.
    static const char* getEventName(orv::common::stm::EventId event);
    /// "MostMgrStm_FBlockAvailable"; "(unknown state ID)" for an id without a name.
    static const char* getStateName(orv::common::stm::StateId state);

protected:
    const uint8_t* getVersionInformation() const override;
    uint16_t getVersionInformationLength() const override;
    const orv::common::stm::StateRecord* getStateTable() const override;
    uint16_t getNumberOfStates() const override;
    orv::common::stm::StateId getInitialState() const override;
    const orv::common::stm::TransitionRecord* getTransitionTable() const override;
    uint16_t getNumberOfTransitions() const override;
    uint32_t getReservedValue() const override;
    orv::common::stm::HistoryEntry* getHistoryTable() override;
    uint16_t getHistoryTableSize() const override;
    orv::common::stm::StateId* getExitPathBuffer() override;
    orv::common::stm::StateId* getEntryPathBuffer() override;
    uint16_t getMaxDepth() const override;
    orv::common::stm::Action getErrorHandler() const override;
    bool checkEventParameter(orv::common::stm::IEventParameter* pParameter) const override;
    bool checkDataPool(orv::common::stm::IDataPool* pDataPool) const override;

private:
    Data* const m_pDataPool;
    std::array<orv::common::stm::HistoryEntry, STATE_COUNT> m_History;
    std::array<orv::common::stm::StateId, MAX_DEPTH> m_ExitPath;
    std::array<orv::common::stm::StateId, MAX_DEPTH> m_EntryPath;
};

} // namespace orv::velmora::system::swdownload::device::most::stm::manager

#endif

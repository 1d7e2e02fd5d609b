#ifndef KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_PROXIMITYCONTROLLERUPDATESTM_H
#define KARVEX_DEVICES_COCONTROLLER_PROXCONTROLLER_PROXIMITYCONTROLLERUPDATESTM_H

#include "foundation/stm/AbstractStateMachine.h"

#include <array>
#include <cstdint>

namespace orv::velmora::system::swdownload::device::stm::proxcontroller
{

class Data;

/**
 * The firmware update of the proximity controller, answer by answer: a flash-reset phase
 * (ready, then steps 1, 2, 3 and 4) and a programming phase (each frame written and read
 * back, re-initialisation steps 1 and 2, ready). Every wait has a retry budget in Data; an
 * exhausted one, or an event without a transition, ends the update with RESULT_FAILURE.
 */
class ProximityControllerUpdateStm : public orv::common::stm::AbstractStateMachine
{
public:
    struct EventEnum
    {
        virtual ~EventEnum() = default;
        enum e : orv::common::stm::EventId
        {
            EVT_READY = 1,
            EVT_REINIT_STEP2_DONE = 2,
            EVT_FRAME_PROGRAMMED = 3,
            EVT_FRAME_WRITTEN = 4,
            EVT_FLASH_RESET_STEP4_DONE = 5,
            EVT_FLASH_RESET_STEP3_DONE = 6,
            EVT_FLASH_RESET_STEP1_DONE = 7,
            EVT_REINIT_STEP1_DONE = 8,
            EVT_FLASH_RESET_STEP2_DONE = 9,
            EVT_START = 10,
            EVT_TIMEOUT = 11,
        };
    };
    static constexpr uint16_t STATE_COUNT = 24;
    static constexpr uint16_t MAX_DEPTH = 3;

    explicit ProximityControllerUpdateStm(Data* pDataPool);
    orv::common::stm::IDataPool* getDataPool() override;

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
    std::array<orv::common::stm::HistoryEntry, STATE_COUNT> m_History{};
    std::array<orv::common::stm::StateId, MAX_DEPTH> m_ExitPath{};
    std::array<orv::common::stm::StateId, MAX_DEPTH> m_EntryPath{};
};

/// Any event without a transition: the update failed.
void handleError(orv::common::stm::IDataPool* pDataPool, orv::common::stm::IEventParameter* pParameter);

} // namespace orv::velmora::system::swdownload::device::stm::proxcontroller

#endif

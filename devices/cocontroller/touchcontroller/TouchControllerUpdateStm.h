#ifndef KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_TOUCHCONTROLLERUPDATESTM_H
#define KARVEX_DEVICES_COCONTROLLER_TOUCHCONTROLLER_TOUCHCONTROLLERUPDATESTM_H

#include "foundation/stm/AbstractStateMachine.h"

#include <array>
#include <cstdint>

namespace orv::velmora::system::swdownload::device::stm::touchcontroller
{

class Data;

/**
 * The firmware update of the touch controller, answer by answer: ready, flash reset (with
 * status C0), command 08 (with status 80), then each frame's blocks, its end block and the
 * status reports 02 and 04; after the last frame the initialisation and a final ready. A frame
 * whose status reports do not come is sent again after the boot loader state answer. Every
 * wait has a retry budget in Data; an exhausted one, or an event without a transition, ends
 * the update with RESULT_FAILURE.
 */
class TouchControllerUpdateStm : public orv::common::stm::AbstractStateMachine
{
public:
    struct EventEnum
    {
        virtual ~EventEnum() = default;
        enum e : orv::common::stm::EventId
        {
            EVT_FLASH_RESET_DONE = 1,
            EVT_FRAME_PROGRAMMED = 2,
            EVT_BLOCK_COLLECTED = 3,
            EVT_INIT_DONE = 4,
            EVT_READY = 5,
            EVT_COMMAND08_DONE = 6,
            EVT_START = 8,
            EVT_TIMEOUT = 9,
            EVT_STATUS_02 = 10,
            EVT_STATUS_04 = 11,
            EVT_STATUS_80 = 12,
            EVT_STATUS_C0 = 13,
        };
    };
    static constexpr uint16_t STATE_COUNT = 24;
    /// The pause before every initialisation request.
    static constexpr uint32_t INIT_PAUSE_MS = 1000;
    static constexpr uint16_t MAX_DEPTH = 3;

    explicit TouchControllerUpdateStm(Data* pDataPool);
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

} // namespace orv::velmora::system::swdownload::device::stm::touchcontroller

#endif

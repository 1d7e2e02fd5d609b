#ifndef SIM_PERSMASTER_PERSMASTERSERVICE_H
#define SIM_PERSMASTER_PERSMASTERSERVICE_H

#include "bus/persistence/common/PersMessage.h"
#include "sim/persmaster/PersValueFile.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv::sim::persmaster
{

/**
 * The stand-in persistence master's answers: configure, load and store on values kept in
 * a store file that every accepted store rewrites durably before it is answered. The test
 * switches make it stay silent, answer one key with a fixed status, or cut its replies.
 */
class PersMasterService
{
public:
    struct Options
    {
        std::string m_StorePath;
        bool m_NoAnswer = false;
        /// Replies cut to this many bytes (0: whole replies).
        uint32_t m_ShortReply = 0;
        bool m_HasFixedStatus = false;
        orv::velmora::persistence::common::PersistenceKey m_FixedKey;
        int32_t m_FixedStatus = 0;
    };

    static constexpr uint32_t PART_NUMBER_SIZE = 11;
    /// A store the master could not make durable; not one of the client's own statuses.
    static constexpr int32_t STATUS_WRITE_FAILED = 1;

    /// Loads the store file; initial values fill only keys the file does not hold (and are
    /// written through at once), so a restart keeps what was stored. Throws on a bad file.
    PersMasterService(const Options& options, const Values& initialValues);

    /// The reply to one request, or nothing when the master stays silent (no-answer switch,
    /// or a request too short to carry a header).
    std::optional<std::vector<uint8_t>> handle(const std::vector<uint8_t>& request);

    const Values& getValues() const { return m_Values; }

private:
    std::vector<uint8_t> configure(const std::vector<uint8_t>& request);
    std::vector<uint8_t> load(const orv::velmora::persistence::common::PersMessage::Header& header);
    int32_t store(const orv::velmora::persistence::common::PersistenceKey& key, std::vector<uint8_t> value);
    bool isFixed(uint32_t nameSpace, uint32_t key) const;
    bool hasValidHwPartNumber() const;

    const Options m_Options;
    Values m_Values;
};

} // namespace orv::sim::persmaster

#endif

#ifndef ORV_VELMORA_PERSISTENCE_COMMON_PERSMESSAGE_H
#define ORV_VELMORA_PERSISTENCE_COMMON_PERSMESSAGE_H

#include "bus/persistence/common/PersistenceKeyConfig.h"

#include <cstdint>
#include <vector>

namespace orv::velmora::persistence::common
{

/**
 * The raw messages between a persistence client and the persistence master, written and
 * read here for both sides. Every load and store message and every reply starts with a
 * 12-byte header: operation byte, 3 bytes padding (sent as zeros), namespace, key. A reply
 * carries its status (or, for configure, its record count) at offset 12.
 */
class PersMessage
{
public:
    static constexpr const char* MASTER_NAME = "orv.persmaster.tx";

    enum Operation : uint8_t
    {
        OP_CONFIGURE = 0,
        OP_LOAD = 1,
        OP_STORE = 2
    };

    static constexpr uint32_t HEADER_SIZE = 12;
    /// Offset of a reply's status, and of a configure reply's record count.
    static constexpr uint32_t STATUS_OFFSET = 12;
    /// Header and status: the least a reply must hold to be read.
    static constexpr uint32_t REPLY_HEADER_SIZE = 16;
    static constexpr uint32_t CONFIG_ITEM_SIZE = 20;
    static constexpr uint32_t STATUS_RECORD_SIZE = 12;
    /// Value bytes a synchronous load accepts at most.
    static constexpr uint32_t SYNC_LOAD_LIMIT = 32768;

    // Statuses the master sends.
    static constexpr int32_t STATUS_SUCCESS = 0;
    static constexpr int32_t STATUS_NO_VALUE = 5;
    static constexpr int32_t STATUS_STORE_REFUSED = 35;
    // The client's own; the master never sends them.
    static constexpr int32_t STATUS_TRANSFER_FAILED = 6;
    static constexpr int32_t STATUS_NO_REPLY = 42;
    static constexpr int32_t STATUS_BUSY = 50;

    struct Header
    {
        uint8_t m_Operation = 0;
        uint32_t m_Namespace = 0;
        uint32_t m_Key = 0;
    };

    static std::vector<uint8_t> makeLoadRequest(uint32_t nameSpace, uint32_t key);
    static std::vector<uint8_t> makeStoreRequest(uint32_t nameSpace, uint32_t key, const void* pValue,
                                                 uint32_t size);
    static std::vector<uint8_t> makeConfigureRequest(const std::vector<PersistenceKeyConfig>& items);

    /// False when fewer than HEADER_SIZE bytes are there.
    static bool readHeader(const uint8_t* pData, uint32_t size, Header& header);
    /// The status at offset 12; false when the reply is shorter than REPLY_HEADER_SIZE.
    static bool readStatus(const uint8_t* pData, uint32_t size, int32_t& status);
    /// The records of a configure reply: as many as it claims, but never more than the
    /// received bytes hold. False when the reply is shorter than REPLY_HEADER_SIZE.
    static bool readConfigureReply(const uint8_t* pData, uint32_t size,
                                   std::vector<PersistenceKeyStatus>& records);
    /// The items of a configure request, bounded the same way; false when shorter than 16 bytes.
    static bool readConfigureRequest(const uint8_t* pData, uint32_t size,
                                     std::vector<PersistenceKeyConfig>& items);

    static std::vector<uint8_t> makeLoadReply(const Header& request, int32_t status,
                                              const std::vector<uint8_t>& value);
    static std::vector<uint8_t> makeStoreReply(const Header& request, int32_t status);
    static std::vector<uint8_t> makeConfigureReply(const std::vector<PersistenceKeyStatus>& records);
};

} // namespace orv::velmora::persistence::common

#endif

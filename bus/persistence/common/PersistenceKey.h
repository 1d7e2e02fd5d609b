#ifndef ORV_VELMORA_PERSISTENCE_COMMON_PERSISTENCEKEY_H
#define ORV_VELMORA_PERSISTENCE_COMMON_PERSISTENCEKEY_H

#include <cstdint>

namespace orv::velmora::persistence::common
{

/// The address of one persisted value: a namespace and a key.
class PersistenceKey
{
public:
    PersistenceKey();
    PersistenceKey(uint32_t nameSpace, uint32_t key);
    /// The namespace in the high word, the key in the low word.
    explicit PersistenceKey(uint64_t id);
    // The reference members always refer to this object's own words.
    PersistenceKey(const PersistenceKey& other);
    PersistenceKey& operator=(const PersistenceKey& other);

    void set(uint32_t nameSpace, uint32_t key);
    uint32_t getNamespace() const { return m_Namespace; }
    uint32_t getKey() const { return m_Key; }

    bool operator==(const PersistenceKey& other) const
    {
        return m_Namespace == other.m_Namespace && m_Key == other.m_Key;
    }
    bool operator<(const PersistenceKey& other) const
    {
        return m_Namespace != other.m_Namespace ? m_Namespace < other.m_Namespace : m_Key < other.m_Key;
    }

private:
    uint32_t m_Key;
    uint32_t m_Namespace;

public:
    uint32_t& m_rKey;
    uint32_t& m_rNamespace;
};

} // namespace orv::velmora::persistence::common

#endif

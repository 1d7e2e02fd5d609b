/*
 * Builds and copies namespace and key pairs; every constructor ends in the two-word one, which
 * binds the reference members.
 */
#include "bus/persistence/common/PersistenceKey.h"

namespace orv::velmora::persistence::common
{

PersistenceKey::PersistenceKey() : PersistenceKey(0, 0) {}

PersistenceKey::PersistenceKey(uint32_t nameSpace, uint32_t key)
    : m_Key(key), m_Namespace(nameSpace), m_rKey(m_Key), m_rNamespace(m_Namespace)
{
}

// 0x0000000500000007 gives namespace 5 and key 7.
PersistenceKey::PersistenceKey(uint64_t id)
    : PersistenceKey(static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id & 0xFFFFFFFFu))
{
}

PersistenceKey::PersistenceKey(const PersistenceKey& other) : PersistenceKey(other.m_Namespace, other.m_Key)
{
}

// Copies the values only; the references stay bound to this object's words.
PersistenceKey& PersistenceKey::operator=(const PersistenceKey& other)
{
    set(other.m_Namespace, other.m_Key);
    return *this;
}

void PersistenceKey::set(uint32_t nameSpace, uint32_t key)
{
    m_Namespace = nameSpace;
    m_Key = key;
}

} // namespace orv::velmora::persistence::common

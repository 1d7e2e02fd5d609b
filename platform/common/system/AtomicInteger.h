#ifndef ORV_COMMON_SYSTEM_ATOMICINTEGER_H
#define ORV_COMMON_SYSTEM_ATOMICINTEGER_H

#include <atomic>
#include <cstdint>

namespace orv::common::system
{

class AtomicInteger
{
public:
    explicit AtomicInteger(int32_t value = 0) : m_Value(value) {}
    AtomicInteger(const AtomicInteger&) = delete;
    AtomicInteger& operator=(const AtomicInteger&) = delete;

    /// Adds delta and returns the value before the addition.
    int32_t exchangeAdd(int32_t delta) { return m_Value.fetch_add(delta); }
    /// Stores value and returns the previous one.
    int32_t exchange(int32_t value) { return m_Value.exchange(value); }
    int32_t get() const { return m_Value.load(); }
    void set(int32_t value) { m_Value.store(value); }

private:
    std::atomic<int32_t> m_Value;
};

} // namespace orv::common::system

#endif

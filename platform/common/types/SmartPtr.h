#ifndef ORV_COMMON_TYPES_SMARTPTR_H
#define ORV_COMMON_TYPES_SMARTPTR_H

#include "platform/common/system/AtomicInteger.h"

#include <cstddef>
#include <utility>

namespace orv::common::types
{

namespace detail
{
// The shared count; it also remembers the type the object was created as, so the last
// release deletes through that type even when only upcast pointers remain.
class SmartPtrCount
{
public:
    SmartPtrCount() : m_Count(1) {}
    virtual ~SmartPtrCount() = default;
    virtual void destroy() = 0;
    system::AtomicInteger m_Count;
};

template <class U> class SmartPtrCountFor : public SmartPtrCount
{
public:
    explicit SmartPtrCountFor(U* p) : m_p(p) {}
    void destroy() override { delete m_p; }

private:
    U* m_p;
};
} // namespace detail

/**
 * Shared-ownership pointer {T*, shared atomic count}: copies share the object, the release
 * that finds the count at 1 deletes it. Empty when built from nothing or a null pointer.
 * A SmartPtr<Derived> converts to SmartPtr<Base> sharing the same count.
 */
template <class T> class SmartPtr
{
public:
    SmartPtr() : m_p(nullptr), m_pCount(nullptr) {}
    SmartPtr(std::nullptr_t) : SmartPtr() {}
    template <class U>
    explicit SmartPtr(U* p) : m_p(p), m_pCount(p != nullptr ? new detail::SmartPtrCountFor<U>(p) : nullptr)
    {
    }
    SmartPtr(const SmartPtr& other) : m_p(other.m_p), m_pCount(other.m_pCount) { acquire(); }
    template <class U> SmartPtr(const SmartPtr<U>& other) : m_p(other.m_p), m_pCount(other.m_pCount)
    {
        acquire();
    }
    SmartPtr(SmartPtr&& other) noexcept : m_p(other.m_p), m_pCount(other.m_pCount)
    {
        other.m_p = nullptr;
        other.m_pCount = nullptr;
    }
    ~SmartPtr() { release(); }

    SmartPtr& operator=(SmartPtr other) noexcept
    {
        swap(other);
        return *this;
    }

    void swap(SmartPtr& other) noexcept
    {
        std::swap(m_p, other.m_p);
        std::swap(m_pCount, other.m_pCount);
    }
    void reset() { SmartPtr().swap(*this); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    bool isNull() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }
    /// Number of SmartPtrs sharing the object (0 when empty).
    int getCount() const { return m_pCount != nullptr ? m_pCount->m_Count.get() : 0; }

    /// The same object as SmartPtr<U> sharing this count, or empty when it is no U.
    template <class U> SmartPtr<U> dynamicCast() const
    {
        U* p = dynamic_cast<U*>(m_p);
        return p != nullptr ? SmartPtr<U>(p, m_pCount) : SmartPtr<U>();
    }

    template <class U> bool operator==(const SmartPtr<U>& other) const { return m_p == other.get(); }
    template <class U> bool operator!=(const SmartPtr<U>& other) const { return m_p != other.get(); }

private:
    template <class U> friend class SmartPtr;

    SmartPtr(T* p, detail::SmartPtrCount* pCount) : m_p(p), m_pCount(pCount) { acquire(); }

    void acquire()
    {
        if (m_pCount != nullptr)
        {
            m_pCount->m_Count.exchangeAdd(1);
        }
    }
    void release()
    {
        if (m_pCount != nullptr && m_pCount->m_Count.exchangeAdd(-1) == 1)
        {
            m_pCount->destroy();
            delete m_pCount;
        }
        m_p = nullptr;
        m_pCount = nullptr;
    }

    T* m_p;
    detail::SmartPtrCount* m_pCount;
};

} // namespace orv::common::types

#endif

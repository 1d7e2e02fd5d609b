/*
 * Ties each message to a payload buffer of one of three fixed sizes. sizeClassFor turns a byte
 * count into a class, and create allocates the subclass for it; the subclass holds the array and
 * the base reaches it through a pointer. Neither sets id or length, which stay 0 until the caller
 * fills them.
 */
#include "devices/local/wirelessadapter/MsgAppAdapter.h"

#include "devices/local/wirelessadapter/WladapWire.h"

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

// sizeClassFor compares against the wire constants while the arrays use literal sizes, so a
// mismatch could pick a class whose array is too small.
static_assert(wire::SMALL_CAPACITY == 64 && wire::MEDIUM_CAPACITY == 768 && wire::LARGE_CAPACITY == 16384,
              "the payload arrays follow the wire capacities");

MsgAppAdapter::MsgAppAdapter(uint32_t sizeClassValue, uint8_t* pPayload, uint32_t capacity)
    : sizeClass(sizeClassValue), m_pPayload(pPayload), m_Capacity(capacity)
{
}

MsgAppAdapter::~MsgAppAdapter() = default;

std::unique_ptr<MsgAppAdapter> MsgAppAdapter::create(uint32_t sizeClassValue)
{
    switch (sizeClassValue)
    {
    case wire::SIZE_CLASS_SMALL:
        return std::make_unique<MsgAppAdapterSmall>();
    case wire::SIZE_CLASS_MEDIUM:
        return std::make_unique<MsgAppAdapterMedium>();
    case wire::SIZE_CLASS_LARGE:
        return std::make_unique<MsgAppAdapterLarge>();
    default:
        return nullptr;
    }
}

bool MsgAppAdapter::sizeClassFor(uint32_t length, uint32_t& sizeClassValue)
{
    // Tested in ascending order, so the first fit is the smallest: 64 bytes is small, 65 is
    // medium, and 16385 fails with sizeClassValue unchanged.
    if (length <= wire::SMALL_CAPACITY)
    {
        sizeClassValue = wire::SIZE_CLASS_SMALL;
    }
    else if (length <= wire::MEDIUM_CAPACITY)
    {
        sizeClassValue = wire::SIZE_CLASS_MEDIUM;
    }
    else if (length <= wire::LARGE_CAPACITY)
    {
        sizeClassValue = wire::SIZE_CLASS_LARGE;
    }
    else
    {
        return false;
    }
    return true;
}

// The payload array is a member of the subclass, built after the base: the base only keeps
// its address, it touches no byte before the subclass exists.
MsgAppAdapterSmall::MsgAppAdapterSmall() : MsgAppAdapter(wire::SIZE_CLASS_SMALL, m_Payload, sizeof m_Payload)
{
}

MsgAppAdapterMedium::MsgAppAdapterMedium()
    : MsgAppAdapter(wire::SIZE_CLASS_MEDIUM, m_Payload, sizeof m_Payload)
{
}

MsgAppAdapterLarge::MsgAppAdapterLarge() : MsgAppAdapter(wire::SIZE_CLASS_LARGE, m_Payload, sizeof m_Payload)
{
}

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#ifndef KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGAPPADAPTER_H
#define KARVEX_DEVICES_LOCAL_WIRELESSADAPTER_MSGAPPADAPTER_H

#include <cstdint>
#include <memory>

namespace orv::velmora::system::wirelessadapter::api::dispatch
{

/**
 * One message to or from the wireless adapter: the id (also the first u32 of the payload),
 * the payload bytes in use and the size class, whose subclass fixes the payload capacity.
 * The payload starts zero-filled, so bytes past length read as 0.
 */
class MsgAppAdapter
{
public:
    virtual ~MsgAppAdapter();
    MsgAppAdapter(const MsgAppAdapter&) = delete;
    MsgAppAdapter& operator=(const MsgAppAdapter&) = delete;

    /// A message of the class (0 small, 1 medium, 2 large); null for another class.
    static std::unique_ptr<MsgAppAdapter> create(uint32_t sizeClass);
    /// The smallest class whose payload holds length bytes; false above the largest.
    static bool sizeClassFor(uint32_t length, uint32_t& sizeClass);

    uint32_t getCapacity() const { return m_Capacity; }
    uint8_t* getPayload() { return m_pPayload; }
    const uint8_t* getPayload() const { return m_pPayload; }

    uint32_t id = 0;
    uint32_t length = 0;
    uint32_t sizeClass = 0;

protected:
    MsgAppAdapter(uint32_t sizeClass, uint8_t* pPayload, uint32_t capacity);

private:
    uint8_t* const m_pPayload;
    const uint32_t m_Capacity;
};

class MsgAppAdapterSmall : public MsgAppAdapter
{
public:
    MsgAppAdapterSmall();

private:
    uint8_t m_Payload[64] = {};
};

class MsgAppAdapterMedium : public MsgAppAdapter
{
public:
    MsgAppAdapterMedium();

private:
    uint8_t m_Payload[768] = {};
};

class MsgAppAdapterLarge : public MsgAppAdapter
{
public:
    MsgAppAdapterLarge();

private:
    uint8_t m_Payload[16384] = {};
};

} // namespace orv::velmora::system::wirelessadapter::api::dispatch

#endif

/*
 * Sends one MOST message at a time in four steps that share m_Storage and m_Buffer: serialise,
 * write the size into the header, log, transmit. The order matters, since the final size is known
 * only after serialising, and both the log line and the bus take the bytes with that size in them.
 * A step that throws is logged under its own name, then sendImpl() logs the error again and turns
 * it into false. The mutex is held across all four steps, so another thread cannot overwrite the
 * bytes in between.
 */
#include "devices/most/api/MostTransmitter.h"

#include "bus/event/OrvEvent.h"
#include "devices/most/api/CSwdIpcEventHeader.h"
#include "devices/most/api/MostEventNames.h"
#include "devices/most/api/MostMessageDump.h"
#include "foundation/TextUtils.h"

#include <sstream>
#include <stdexcept>

namespace orv::velmora::system::swdownload::device::most
{

using orv::carcom::mostswdl::CSwdIpcEventHeader;
using orv::carcom::mostswdl::eventIdToString;
using orv::carcom::mostswdl::opTypeToString;
using orv::communication::event::OrvEvent;

namespace
{
// Logs the failure of one step and passes it on.
template <class F> void step(const orv::common::logging::Logger& logger, const char* name, F&& body)
{
    try
    {
        body();
    }
    catch (const std::exception& e)
    {
        logger << 5 << "MostTransmitter::" << name << "(): Exception: " << e.what();
        throw;
    }
}
} // namespace

MostTransmitter::MostTransmitter(orv::communication::ICommunicationClient* pClient)
    : CarComEventRequest(pClient), m_Logger("orv.system.zuru.device.most.tra"), m_Storage(INITIAL_STORAGE, 0),
      m_Buffer(0)
{
}

MostTransmitter::~MostTransmitter() = default;

uint32_t MostTransmitter::getStorageSize() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<uint32_t>(m_Storage.size());
}

bool MostTransmitter::sendImpl(const OrvEvent& event, CSwdIpcEventHeader& header, uint32_t expectedSize)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    try
    {
        const uint32_t eventId = event.getEventId();
        step(m_Logger, "serializeEvent", [&] { serializeEvent(event, expectedSize); });
        step(m_Logger, "writeEventSize", [&] { writeEventSize(header); });
        step(m_Logger, "dumpEvent", [&] { dumpEvent(eventId, header); });
        step(m_Logger, "transmitEvent", [&] { transmitEvent(eventId); });
        return true;
    }
    catch (const std::exception& e)
    {
        m_Logger << 5 << "MostTransmitter::sendImpl(): Exception: " << e.what();
        return false;
    }
}

// A nonzero size asks for that many bytes plus the header, while 0 doubles what is there. With a
// 32-byte header, grow(4096) gives 4128, and two calls of grow(0) then give 8256 and 16512.
// Storage that is already large enough stays as it is.
void MostTransmitter::grow(uint32_t size)
{
    uint64_t wanted = 0;
    if (size != 0)
    {
        wanted = static_cast<uint64_t>(size) + CSwdIpcEventHeader::SIZE;
        if (wanted < INITIAL_STORAGE)
        {
            wanted = INITIAL_STORAGE;
        }
    }
    else
    {
        wanted = static_cast<uint64_t>(m_Storage.size()) * 2;
    }
    // The buffer takes its capacity as 32 bits; the sum is made in 64 bits so that this check sees
    // a size that would not fit.
    if (wanted > 0xFFFFFFFFu)
    {
        throw std::runtime_error("MOST message too large for the transmit buffer");
    }
    if (wanted > m_Storage.size())
    {
        m_Storage.resize(static_cast<size_t>(wanted), 0);
    }
}

void MostTransmitter::serializeEvent(const OrvEvent& event, uint32_t expectedSize)
{
    grow(expectedSize > INITIAL_STORAGE ? expectedSize : INITIAL_STORAGE);
    for (;;)
    {
        // Laid out anew for every attempt, since resizing may move the vector's bytes and leave
        // the old address dangling.
        m_Buffer.init(m_Storage.data(), static_cast<uint32_t>(m_Storage.size()));
        event.serialize(m_Buffer);
        if (!m_Buffer.isOverflowed() && m_Buffer.getSize() <= m_Buffer.getCapacity())
        {
            return;
        }
        m_Logger << 2 << "Current buffer size " << m_Storage.size() << " is too small for a message of size "
                 << expectedSize;
        grow(0);
    }
}

void MostTransmitter::writeEventSize(CSwdIpcEventHeader& header)
{
    // Throws above 65535, so a message too long for the field ends here and is not transmitted.
    header.eventSize = utils::toUint16(m_Buffer.getSize());
    // A second buffer over the first SIZE bytes rewrites the header in place and leaves the size
    // in m_Buffer, which the next steps still need, untouched.
    orv::common::ipc::RpcBuffer window(0);
    if (m_Buffer.getCapacity() >= CSwdIpcEventHeader::SIZE)
    {
        window.init(m_Storage.data(), CSwdIpcEventHeader::SIZE);
    }
    if (window.getCapacity() < CSwdIpcEventHeader::SIZE || !header.writeHeader(window))
    {
        throw std::runtime_error("Failed to serialize header update!");
    }
}

void MostTransmitter::dumpEvent(uint32_t eventId, const CSwdIpcEventHeader& header)
{
    if (!m_Logger.isEnabled(1))
    {
        return;
    }
    m_Logger << 1 << "Sending event " << eventIdToString(eventId) << "/" << opTypeToString(header.opType)
             << " with msgId=" << header.msgId
             << ", data=" << orv::carcom::mostswdl::dumpMostMessage(m_Storage.data(), m_Buffer.getSize());
}

void MostTransmitter::transmitEvent(uint32_t eventId)
{
    if (!send(0x1000000, eventId, utils::toUint16(m_Buffer.getSize()), m_Storage.data(), 0))
    {
        throw std::runtime_error("Failed to transmit event " + eventIdToString(eventId));
    }
}

} // namespace orv::velmora::system::swdownload::device::most

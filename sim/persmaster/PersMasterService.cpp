/*
 * Turns the raw bytes of a request into the raw bytes of a reply, using values held in memory and
 * mirrored in the store file. handle() reads the header, passes the request on by operation, and
 * cuts the finished reply last if asked to. load() reads m_Values, while store() replaces it only
 * after the file has been written, so memory does not get ahead of the disk. The class takes no
 * lock, so its callers must keep calls to handle() from overlapping.
 */
#include "sim/persmaster/PersMasterService.h"

#include "state/api/PersistenceKeys.h"

#include <algorithm>
#include <stdexcept>

namespace orv::sim::persmaster
{

using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::persistence::common::PersistenceKeyConfig;
using orv::velmora::persistence::common::PersistenceKeyStatus;
using orv::velmora::persistence::common::PersMessage;
namespace keys = orv::velmora::system::swdownload::persistencekeys;

PersMasterService::PersMasterService(const Options& options, const Values& initialValues)
    : m_Options(options), m_Values(PersValueFile::read(options.m_StorePath))
{
    bool added = false;
    for (const auto& entry : initialValues)
    {
        // insert() leaves an existing key alone and reports true only for a new one. It must stand
        // left of the ||, since with added first the short circuit would skip every insert after
        // the first success.
        added = m_Values.insert(entry).second || added;
    }
    if (added && !PersValueFile::write(m_Options.m_StorePath, m_Values))
    {
        throw std::runtime_error("cannot write the store file " + m_Options.m_StorePath);
    }
}

std::optional<std::vector<uint8_t>> PersMasterService::handle(const std::vector<uint8_t>& request)
{
    PersMessage::Header header;
    // The return comes before the operation is looked at, so a silent master stores nothing
    // either.
    if (m_Options.m_NoAnswer ||
        !PersMessage::readHeader(request.data(), static_cast<uint32_t>(request.size()), header))
    {
        return std::nullopt;
    }
    std::vector<uint8_t> reply;
    switch (header.m_Operation)
    {
    case PersMessage::OP_CONFIGURE:
        reply = configure(request);
        break;
    case PersMessage::OP_LOAD:
        reply = load(header);
        break;
    case PersMessage::OP_STORE:
    {
        // A fixed status bypasses store(), so the key's value stays as it was. Otherwise
        // everything after the header is the value; a request that ends there stores an empty one.
        const int32_t status =
            isFixed(header.m_Namespace, header.m_Key)
                ? m_Options.m_FixedStatus
                : store(PersistenceKey(header.m_Namespace, header.m_Key),
                        std::vector<uint8_t>(request.begin() + PersMessage::HEADER_SIZE, request.end()));
        reply = PersMessage::makeStoreReply(header, status);
        break;
    }
    default:
        return std::nullopt;
    }
    // Cutting comes after the operation, so a store has taken effect even if its reply is cut. The
    // size test keeps resize() from padding a shorter reply with zeros.
    if (m_Options.m_ShortReply != 0 && reply.size() > m_Options.m_ShortReply)
    {
        reply.resize(m_Options.m_ShortReply);
    }
    return reply;
}

std::vector<uint8_t> PersMasterService::configure(const std::vector<uint8_t>& request)
{
    std::vector<PersistenceKeyConfig> items;
    PersMessage::readConfigureRequest(request.data(), static_cast<uint32_t>(request.size()), items);
    std::vector<PersistenceKeyStatus> records;
    records.reserve(items.size());
    // One record per requested key, in request order. Success here does not mean that the key has
    // a value; only load() tells that.
    for (const PersistenceKeyConfig& item : items)
    {
        PersistenceKeyStatus record;
        record.m_Namespace = item.m_Namespace;
        record.m_Key = item.m_Key;
        record.m_Status =
            isFixed(item.m_Namespace, item.m_Key) ? m_Options.m_FixedStatus : PersMessage::STATUS_SUCCESS;
        records.push_back(record);
    }
    return PersMessage::makeConfigureReply(records);
}

std::vector<uint8_t> PersMasterService::load(const PersMessage::Header& header)
{
    if (isFixed(header.m_Namespace, header.m_Key))
    {
        return PersMessage::makeLoadReply(header, m_Options.m_FixedStatus, {});
    }
    const auto found = m_Values.find(PersistenceKey(header.m_Namespace, header.m_Key));
    if (found == m_Values.end())
    {
        // Distinct from a stored empty value, which is answered with success and no bytes.
        return PersMessage::makeLoadReply(header, PersMessage::STATUS_NO_VALUE, {});
    }
    return PersMessage::makeLoadReply(header, PersMessage::STATUS_SUCCESS, found->second);
}

int32_t PersMasterService::store(const PersistenceKey& key, std::vector<uint8_t> value)
{
    // The software version is accepted only once a valid hardware part number is in m_Values, so
    // the order of stores matters. Other keys are not checked.
    if (key == PersistenceKey(keys::PART_NUMBER_NAMESPACE, keys::SOFTWARE_VERSION_KEY) &&
        !hasValidHwPartNumber())
    {
        return PersMessage::STATUS_STORE_REFUSED;
    }
    // Works on a copy, so that a failed write leaves m_Values as it was and later loads still
    // return the old value.
    Values next = m_Values;
    next[key] = std::move(value);
    if (!PersValueFile::write(m_Options.m_StorePath, next))
    {
        return STATUS_WRITE_FAILED;
    }
    m_Values.swap(next);
    return PersMessage::STATUS_SUCCESS;
}

bool PersMasterService::isFixed(uint32_t nameSpace, uint32_t key) const
{
    // The flag is needed because m_FixedKey holds some key even when the switch was not given.
    return m_Options.m_HasFixedStatus && m_Options.m_FixedKey == PersistenceKey(nameSpace, key);
}

bool PersMasterService::hasValidHwPartNumber() const
{
    const auto found =
        m_Values.find(PersistenceKey(keys::PART_NUMBER_NAMESPACE, keys::HW_SPARE_PART_NUMBER_KEY));
    // Needs exactly 11 bytes, none of them zero: 10 characters fail, and so do 10 characters
    // padded with a zero byte.
    return found != m_Values.end() && found->second.size() == PART_NUMBER_SIZE &&
           std::find(found->second.begin(), found->second.end(), 0) == found->second.end();
}

} // namespace orv::sim::persmaster

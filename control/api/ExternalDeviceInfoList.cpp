/*
 * Keeps the records in order of arrival, fills them from a stream or one by one, and writes them
 * back as a whole. Records read from a stream pass through add as well, so its bus kind filter
 * holds for both ways in. The store overloads all end in the one that takes the hardware facts,
 * which makes its checks before it opens the file and reports success only after the flush and
 * sync.
 */
#include "control/api/ExternalDeviceInfoList.h"

#include "foundation/FileFactory.h"
#include "state/HardwareVersionInfo.h"
#include "state/api/ServicePaths.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace orv::velmora::system::swdownload::device
{

namespace
{
// The unit has a display unit on CAN, which must be in a stored table.
const uint64_t CODING_CAN_DISPLAY = 0x8;

// An empty text is refused too, because the reader would take the next field in its place. The
// cast is needed since isspace is undefined for negative char values.
bool isToken(const std::string& text)
{
    return !text.empty() && std::none_of(text.begin(), text.end(),
                                         [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

bool fitsTheFormat(const ExternalDeviceInfo& info)
{
    return isToken(info.getIdentifier().toString()) &&
           std::all_of(info.getModules().begin(), info.getModules().end(),
                       [](const module::ModuleIdentifier& module)
                       { return isToken(module.getModuleName()); });
}
} // namespace

ExternalDeviceInfoList::ExternalDeviceInfoList() : m_Logger("orv.system.zuru.device") {}

ExternalDeviceInfoList::ExternalDeviceInfoList(const std::string& path) : ExternalDeviceInfoList()
{
    if (path.empty())
    {
        return;
    }
    // A file that does not open leaves the stream failed, so the loop in read ends at once and the
    // list stays empty.
    std::ifstream file(path);
    read(file);
}

ExternalDeviceInfoList::const_iterator ExternalDeviceInfoList::find(const DeviceIdentifier& identifier) const
{
    return std::find_if(m_Records.begin(), m_Records.end(),
                        [&identifier](const ExternalDeviceInfo& info)
                        { return info.getIdentifier() == identifier; });
}

void ExternalDeviceInfoList::add(const ExternalDeviceInfo& info)
{
    if (info.getBusKind() != BUS_KIND_NONE)
    {
        m_Records.push_back(info);
    }
}

void ExternalDeviceInfoList::read(std::istream& in)
{
    while (in)
    {
        ExternalDeviceInfo info;
        in >> info;
        // Stricter than testing for failure: a record that touched the end of the stream is
        // dropped as well. The line feed written after each record lets the last field end before
        // that point.
        if (in.good())
        {
            add(info);
        }
    }
}

bool ExternalDeviceInfoList::store(const std::string& path) const
{
    return store(path, orv::velmora::common::HardwareVersionInfo("/orv/etc/eeprom.ini"));
}

bool ExternalDeviceInfoList::store() const
{
    return store(api::getDeviceTablePath());
}

bool ExternalDeviceInfoList::store(const std::string& path,
                                   const orv::velmora::common::HardwareVersionInfo& facts) const
{
    if (path.empty())
    {
        m_Logger << 4 << "ExternalDeviceInfoList::store(): File path is empty!";
        return false;
    }
    // Stands before the file is opened, so a refusal leaves the stored table alone. Without the
    // coding bit even an empty table is written.
    if (facts.hasFeature(CODING_CAN_DISPLAY) &&
        std::none_of(m_Records.begin(), m_Records.end(),
                     [](const ExternalDeviceInfo& info)
                     { return info.getBusKind() == BUS_KIND_CAN_DISPLAY; }))
    {
        m_Logger << 3 << "No ABT registered, postponing device list update";
        return false;
    }
    orv::common::utils::FileFactory file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    std::fstream& stream = file.getStream();
    for (const ExternalDeviceInfo& info : m_Records)
    {
        if (!fitsTheFormat(info))
        {
            m_Logger << 5 << "ExternalDeviceInfoList::store(): device " << info.getIdentifier().toString()
                     << " has a name with white space, left out of " << path;
            // A record left out does not count as a failure; the others are written and the result
            // can still be true.
            continue;
        }
        stream << info;
    }
    // The stream is tested first, so after a failed write flushAndSync is not called and the
    // incomplete table does not replace the old one.
    if (!stream.good() || !file.flushAndSync(false))
    {
        m_Logger << 5 << "ExternalDeviceInfoList::store(): can't write " << path;
        return false;
    }
    m_Logger << 3 << "Device list updated";
    return true;
}

} // namespace orv::velmora::system::swdownload::device

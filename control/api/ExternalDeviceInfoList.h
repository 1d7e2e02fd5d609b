#ifndef KARVEX_CONTROL_API_EXTERNALDEVICEINFOLIST_H
#define KARVEX_CONTROL_API_EXTERNALDEVICEINFOLIST_H

#include "control/api/ExternalDeviceInfo.h"
#include "platform/common/logging/Logger.h"

#include <cstddef>
#include <iosfwd>
#include <list>
#include <string>

namespace orv::velmora::common
{
class HardwareVersionInfo;
}

namespace orv::velmora::system::swdownload::device
{

/**
 * The table of the devices on outside buses with their installed modules, kept in every
 * device list and stored as the device table file. It only grows; records of bus kind none
 * are never taken.
 */
class ExternalDeviceInfoList
{
public:
    using Records = std::list<ExternalDeviceInfo>;
    using const_iterator = Records::const_iterator;

    ExternalDeviceInfoList();
    /// The records of the file; nothing for an empty path or a file that cannot be read,
    /// the records before the first damaged one otherwise.
    explicit ExternalDeviceInfoList(const std::string& path);

    std::size_t size() const { return m_Records.size(); }
    const_iterator begin() const { return m_Records.begin(); }
    const_iterator end() const { return m_Records.end(); }
    /// The first record with an equal identifier, or end().
    const_iterator find(const DeviceIdentifier& identifier) const;
    /// Appends a copy; a record of bus kind none is ignored, a second record of an identifier kept.
    void add(const ExternalDeviceInfo& info);
    /// Adds the records of a stream until the first one that cannot be read whole.
    void read(std::istream& in);

    /**
     * Writes the table whole, through a shadow file, so the file is either wholly old or
     * wholly new. False for an empty path, for a unit with a display on CAN (coding bit 0x8)
     * while no record of it is in the table (the file keeps its content; store again later),
     * and when the file cannot be written (it keeps its old content). A record whose names
     * hold white space would break the format: it is left out, with a level-5 line.
     */
    bool store(const std::string& path) const;
    /// The same with the given hardware facts instead of the unit's.
    bool store(const std::string& path, const orv::velmora::common::HardwareVersionInfo& facts) const;
    /// store(api::getDeviceTablePath()).
    bool store() const;

private:
    orv::common::logging::Logger m_Logger;
    Records m_Records;
};

} // namespace orv::velmora::system::swdownload::device

#endif

// The plan file: DownloadPlan::writeToFile and readFromFile with the device plans' sections.
#include "metainfo/DownloadPlanFile.h"

#include "control/api/IDefaultDownloadDevice.h"
#include "foundation/ini/IniFile.h"
#include "foundation/ini/IniSyntax.h"
#include "foundation/ini/IniWriter.h"
#include "metainfo/DownloadPlan.h"
#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "state/HardwareVersionInfo.h"

#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace orv::velmora::system::swdownload::schedule
{

using device::DeviceIdentifier;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using orv::common::ini::IniFile;
using orv::common::ini::IniSection;
using namespace planfile;

namespace
{
const char* const EEPROM_INI_PATH = "/orv/etc/eeprom.ini";
const char* const READER_CHANNEL = "orv.system.zuru.schedule.plan";
const char* const PARSE_FAILED = "failed to parse download plan";

// An absent key and a key with empty text give the same answer, so the readers below choose their
// defaults by testing for empty text.
std::string valueOf(const IniSection& section, const std::string& key)
{
    const auto found = section.findKey(key);
    return found != section.end() ? found->getValue() : std::string();
}

// An absent section answers like an absent key. A file without "common" therefore still reads,
// with the default for each value asked of it.
std::string valueOf(const IniFile& ini, const std::string& section, const std::string& key)
{
    const auto found = ini.findSection(section);
    return found != ini.end() ? valueOf(*found, key) : std::string();
}

const char* boolText(bool value)
{
    return value ? VALUE_TRUE : VALUE_FALSE;
}

// The comparison is exact: "TRUE", "1" and a missing key all count as false.
bool isTrue(const std::string& value)
{
    return value == VALUE_TRUE;
}

/// An unsigned 32-bit decimal; false for a missing, signed, malformed or too large value.
bool readUnsigned(const std::string& text, uint32_t& value)
{
    std::istringstream in(text);
    uint64_t number = 0;
    // The number is held in 64 bits so that the range test can see the excess: 4294967296 is
    // refused here, while in 32 bits it would already have become 0.
    if (!definitions::readDecimal(in, number) || number > std::numeric_limits<uint32_t>::max())
    {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// The lenient reading, for values where 0 is an acceptable answer: missing text, "-1" and "abc"
// all give 0. Values that must not be replaced go through strictUnsigned.
uint32_t unsignedOrZero(const std::string& text)
{
    uint32_t value = 0;
    return readUnsigned(text, value) ? value : 0;
}

// Extraction stops at the first character that is no digit, so "12x" gives 12, and a sign is
// accepted. Text without a number, or a number outside the range of int, makes the extraction fail
// and gives 0.
int signedOrZero(const std::string& text)
{
    std::istringstream in(text);
    int value = 0;
    return (in >> value) ? value : 0;
}

/// A number the plan cannot run without: MetaInfoError "Invalid number value" when it is
/// not one, so a damaged file never turns into a different task.
uint32_t strictUnsigned(const std::string& text)
{
    return definitions::toUnsigned(text);
}

/// Refuses, before anything is written, a name that would split the section name
/// differently when read.
std::string namePart(const std::string& name)
{
    // With device "a\b", module "m" and type 1 the section name would split into four parts. The
    // reader takes three or five, so it would pass the section over and the module would be lost.
    if (name.find(SECTION_SEPARATOR) != std::string::npos)
    {
        throw orv::common::errors::InvalidArgumentException("Section name cannot be written: " + name);
    }
    return name;
}

// Gives for example "dev\mod\2". The device and module names are tested by namePart; the type is
// decimal text, which the reader passes to strictUnsigned.
std::string moduleSectionName(const DeviceIdentifier& device, const ModuleIdentifier& module)
{
    return namePart(device.toString()) + SECTION_SEPARATOR + namePart(module.getModuleName()) +
           SECTION_SEPARATOR + std::to_string(module.getModuleType());
}

// Used by the writer and by readTask, so both go through the same names: index 0 gives "CheckSum",
// index 1 gives "CheckSum1".
std::string checkSumKey(uint32_t index)
{
    return index == 0 ? std::string(KEY_CHECK_SUM) : KEY_CHECK_SUM + std::to_string(index);
}

std::string toHex(const checksum::CheckSumData::CheckSum& checkSum)
{
    std::string text;
    // Two digits and the terminating null that snprintf adds.
    char digits[3];
    for (uint8_t byte : checkSum)
    {
        // The padding keeps two digits per byte: 0x0a becomes "0a". A single "a" would shift the
        // digits of the bytes after it.
        std::snprintf(digits, sizeof(digits), "%02x", unsigned(byte));
        text += digits;
    }
    return text;
}

// A name without a separator comes back as one part, and a separator at the end gives an empty
// last part. The caller tells the kinds of section apart by the number of parts, so empty parts
// are kept.
std::vector<std::string> splitSectionName(const std::string& name)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;)
    {
        const std::string::size_type end = name.find(SECTION_SEPARATOR, start);
        // For the last part end is npos and the length is far too large; substr cuts it down to
        // the rest of the name.
        parts.push_back(name.substr(start, end - start));
        if (end == std::string::npos)
        {
            return parts;
        }
        start = end + 1;
    }
}

void addKey(IniFile& ini, const std::string& section, const std::string& key, const std::string& value)
{
    ini.addKey(section, key, value, "", "");
}

module::UpdateTask readTask(const IniSection& section, uint32_t moduleType)
{
    std::vector<std::string> checkSums;
    // The count is not stored in the file; the first missing or empty key ends the list. With
    // "CheckSum", "CheckSum1" and "CheckSum3" present, two checksums are read.
    for (uint32_t index = 0;; ++index)
    {
        const std::string text = valueOf(section, checkSumKey(index));
        if (text.empty())
        {
            break;
        }
        checkSums.push_back(text);
    }
    const checksum::CheckSumData checkSumData(
        valueOf(section, KEY_FILE_SIZE), checkSums, valueOf(section, KEY_BLOCK_SIZE),
        valueOf(section, KEY_CHECK_TYPE), valueOf(section, KEY_CHECK_POINT));
    // Type and time-out have no fallback. A missing or damaged number throws from here, before a
    // task exists, and ends the reading of the whole plan.
    const int type = static_cast<int>(strictUnsigned(valueOf(section, KEY_TYPE)));
    const uint32_t timeOut = strictUnsigned(valueOf(section, KEY_TIME_OUT));
    std::string destination = valueOf(section, KEY_DESTINATION);
    // The counterpart of the writer, which stores a default destination as empty text. The module
    // type picks the default; for types other than these two the destination stays empty.
    if (destination.empty() && moduleType == module::MODULE_TYPE_BOOTLOADER)
    {
        destination = device::IDefaultDownloadDevice::defaultBootloader;
    }
    else if (destination.empty() && moduleType == module::MODULE_TYPE_APPLICATION)
    {
        destination = device::IDefaultDownloadDevice::defaultApplication;
    }
    return module::UpdateTask(type, valueOf(section, KEY_SOURCE), destination, checkSumData, timeOut);
}
} // namespace

// Adds each module's section and then its task sections, so the module's own values come ahead of
// its tasks. A name that cannot be written throws from moduleSectionName; ini then keeps what was
// added so far, and the caller must drop it.
void DeviceDownloadPlan::writeToIni(IniFile& ini) const
{
    for (const ModuleUpdate::Ptr& module : m_Modules)
    {
        const ModuleIdentifier identity = *module;
        const std::string section = moduleSectionName(m_Device, identity);
        ini.addSection(section, "");
        addKey(ini, section, KEY_HARDWARE_INDEX, std::to_string(unsigned(identity.getHardwareIndex())));
        addKey(ini, section, KEY_VERSION, std::to_string(identity.getVersion()));
        addKey(ini, section, KEY_TARGET_VERSION, std::to_string(module->getTargetVersion()));
        addKey(ini, section, KEY_UPDATE_STATUS, std::to_string(module->getUpdateStatus()));
        addKey(ini, section, KEY_UPDATE_RESULT, std::to_string(module->getUpdateResult()));
        addKey(ini, section, KEY_NEW, boolText(module->isNew()));
        addKey(ini, section, KEY_EXCLUSIVE, boolText(module->isExclusive()));

        const ModuleUpdate::TaskList tasks = module->getTasks();
        for (size_t n = 0; n < tasks.size(); ++n)
        {
            const module::UpdateTask& task = tasks[n];
            // The first task of "dev\mod\2" becomes "dev\mod\2\Task\1". The reader recognises it
            // by its five parts and uses neither "Task" nor the number, so tasks are added in the
            // order in which the ini yields the sections.
            const std::string taskSection =
                section + SECTION_SEPARATOR + TASK_PART + SECTION_SEPARATOR + std::to_string(n + 1);
            ini.addSection(taskSection, "");
            std::string destination = task.getDestination();
            // Either default is written as empty text, and readTask puts the default back by
            // module type. A plan read by a program with other default names thus gets that
            // program's names.
            if (destination == device::IDefaultDownloadDevice::defaultApplication ||
                destination == device::IDefaultDownloadDevice::defaultBootloader)
            {
                destination.clear();
            }
            const checksum::CheckSumData checkSumData = task.getCheckSumData();
            // Unsigned, as it is read: every int comes back the same.
            addKey(ini, taskSection, KEY_TYPE, std::to_string(static_cast<uint32_t>(task.getType())));
            addKey(ini, taskSection, KEY_SOURCE, task.getSource());
            addKey(ini, taskSection, KEY_DESTINATION, destination);
            addKey(ini, taskSection, KEY_TIME_OUT, std::to_string(task.getTimeOut()));
            addKey(ini, taskSection, KEY_FILE_SIZE, std::to_string(checkSumData.getFileSize()));
            // This key holds the value of getCheckSumSize, and readTask returns it to CheckSumData
            // as the third constructor argument.
            addKey(ini, taskSection, KEY_BLOCK_SIZE, std::to_string(checkSumData.getCheckSumSize()));
            addKey(ini, taskSection, KEY_CHECK_TYPE, std::to_string(int(checkSumData.getCheckType())));
            addKey(ini, taskSection, KEY_CHECK_POINT, std::to_string(checkSumData.getCheckPoint()));
            // The indexes must run without a gap, since readTask stops at the first key it does
            // not find.
            for (uint32_t index = 0; index < checkSumData.getNumberOfCheckSums(); ++index)
            {
                addKey(ini, taskSection, checkSumKey(index), toHex(checkSumData.getCheckSum(index)));
            }
        }
    }
}

// Changes the caller's identity: afterwards it holds the section's version and hardware index, and
// readCurrentFormat looks the module up with it. The result is the answer of addModule, which the
// caller logs as a new module.
bool DeviceDownloadPlan::readFromIni(ModuleIdentifier& identity, const IniSection& section)
{
    identity.setVersion(unsignedOrZero(valueOf(section, KEY_VERSION)));
    identity.setHardwareIndex(static_cast<uint8_t>(unsignedOrZero(valueOf(section, KEY_HARDWARE_INDEX))));
    // Built after version and index are set, because the update takes them over from identity.
    ModuleUpdate update(identity);
    update.setTargetVersion(unsignedOrZero(valueOf(section, KEY_TARGET_VERSION)));
    update.setUpdateStatus(signedOrZero(valueOf(section, KEY_UPDATE_STATUS)));
    update.setUpdateResult(signedOrZero(valueOf(section, KEY_UPDATE_RESULT)));
    update.setNew(isTrue(valueOf(section, KEY_NEW)));
    update.setExclusive(isTrue(valueOf(section, KEY_EXCLUSIVE)));
    return addModule(update);
}

// Reads one device section of the old format, in which each key is a module. "mod%1 = 7" gives
// version 7 and, if "mod%1.state" is absent, the result UPDATE_RESULT_UPDATED.
void DeviceDownloadPlan::readFromIni(const IniSection& section, const DeviceIdentifier& device)
{
    for (const auto& key : section)
    {
        // A dot marks a companion key such as the state, which is fetched by name below. Without
        // this test it would be taken for a module of its own.
        if (key.getName().find('.') != std::string::npos)
        {
            continue;
        }
        // The default applies to an absent state. A state that is there but is no unsigned number
        // gives 0.
        const auto state = section.findKey(key.getName() + OLD_STATE_SUFFIX);
        const int result = state != section.end() ? static_cast<int>(unsignedOrZero(state->getValue()))
                                                  : module::UPDATE_RESULT_UPDATED;
        // The key goes in whole, with its "%<type>" ending; no type is passed separately here,
        // unlike in readCurrentFormat.
        ModuleIdentifier identity(key.getName(), device);
        identity.setVersion(unsignedOrZero(key.getValue()));
        ModuleUpdate update(identity);
        update.setUpdateResult(result);
        addModule(update);
    }
}

// Builds the hardware facts from the unit's own file on each call. The other overload takes them
// from the caller.
void DownloadPlan::writeToFile(const std::string& path) const
{
    writeToFile(path, orv::velmora::common::HardwareVersionInfo(EEPROM_INI_PATH));
}

void DownloadPlan::writeToFile(const std::string& path,
                               const orv::velmora::common::HardwareVersionInfo& facts) const
{
    m_Logger << 3 << "writing download plan to file " << path;
    // Names match as the reader will match them: a plan whose sections would collide when
    // read (module names differing only in case) is refused here, before the file is touched.
    IniFile ini("", false);
    // Must come before the writer is created: a name refused in here leaves by exception while the
    // old file is still untouched.
    addToIni(ini, std::to_string(facts.getVersion()), facts.getVariantId());
    orv::common::ini::IniWriter writer(path, orv::common::ini::IniSyntax());
    ini.write(writer);
    // The outcome is taken from the writer, as write gives none here. A return without an
    // exception therefore means that the writer reported the file as committed.
    if (!writer.isCommitted())
    {
        m_Logger << 5 << "failed to write download plan to file " << path;
        throw std::runtime_error("failed to write download plan " + path);
    }
}

const char* const DownloadPlan::TEXT_NOT_WRITABLE = "Release cannot be saved as download plan: ";

// Rehearses writeToFile in memory: the same addToIni, then the writer's own rules. A plan that
// cannot be stored is thus found without touching a file.
void DownloadPlan::checkWritable() const
{
    try
    {
        IniFile ini("", false);
        // Hardware version and variant belong to the unit and not to the plan, so fixed values are
        // enough here and the real ones are not tested.
        addToIni(ini, "0", "");
        // A writer that is never opened: only its rules are asked.
        ini.checkWritable(orv::common::ini::IniWriter(std::string(), orv::common::ini::IniSyntax()));
    }
    catch (const orv::common::errors::InvalidArgumentException& e)
    {
        m_Logger << 5 << TEXT_NOT_WRITABLE << e.what();
        throw std::runtime_error(TEXT_NOT_WRITABLE + std::string(e.what()));
    }
}

// Serves writeToFile and checkWritable alike, so what is checked is built the same way as what is
// written. A key added here needs its counterpart in readCurrentFormat, or its value is lost on
// reading.
void DownloadPlan::addToIni(IniFile& ini, const std::string& hwVersion, const std::string& variant) const
{
    // The presence of this section is what makes readFromFile choose readCurrentFormat; the
    // numbers in it are not compared there.
    addKey(ini, SECTION_FORMAT, KEY_MAJOR, FORMAT_MAJOR);
    addKey(ini, SECTION_FORMAT, KEY_MINOR, FORMAT_MINOR);
    addKey(ini, SECTION_FORMAT, KEY_PATCH, FORMAT_PATCH);

    // readCurrentFormat does not take hardware version and variant back into the plan.
    addKey(ini, SECTION_COMMON, KEY_HW_VERSION, hwVersion);
    addKey(ini, SECTION_COMMON, KEY_VARIANT, variant);
    addKey(ini, SECTION_COMMON, KEY_RELEASE_NAME, m_ReleaseName);
    addKey(ini, SECTION_COMMON, KEY_MU_VERSION, m_MuVersion);
    addKey(ini, SECTION_COMMON, KEY_BUILD_NUMBER, m_BuildNumber);
    addKey(ini, SECTION_COMMON, KEY_START_TIME, m_StartTime);
    addKey(ini, SECTION_COMMON, KEY_STOP_TIME, m_StopTime);
    addKey(ini, SECTION_COMMON, KEY_CRC, m_Crc);
    addKey(ini, SECTION_COMMON, KEY_MEDIUM, std::to_string(m_Medium));
    addKey(ini, SECTION_COMMON, KEY_MEDIUM_PATH, m_MediumPath);
    addKey(ini, SECTION_COMMON, KEY_CUSTOMER_UPDATE_MODE, boolText(m_CustomerUpdateMode));
    addKey(ini, SECTION_COMMON, KEY_SEQUENCE_UPDATE, boolText(m_SequenceUpdate));
    addKey(ini, SECTION_COMMON, KEY_USER_DEFINED, boolText(m_UserDefined));
    addKey(ini, SECTION_COMMON, KEY_USER_UPDATE, boolText(m_UserUpdate));
    addKey(ini, SECTION_COMMON, KEY_SKIP_SAVE_TRAIN_NAME, boolText(m_SkipSaveTrainName));
    // The reader refuses a sign. -1 goes out as 4294967295 and is cast back to -1; written as "-1"
    // it would be replaced by the fallback 1.
    addKey(ini, SECTION_COMMON, KEY_MAX_PARALLEL_DEVICES,
           std::to_string(static_cast<uint32_t>(m_MaxParallelDevices)));
    addKey(ini, SECTION_COMMON, KEY_RUN_ID, m_RunId);

    // The sequence is stored just when the flag is set, and the reader looks for it under the same
    // condition.
    if (m_SequenceUpdate)
    {
        for (size_t i = 0; i < m_ReleaseSequence.size(); ++i)
        {
            m_ReleaseSequence[i].writeToIni(ini, static_cast<int>(i));
        }
    }
    // It has no keys, so it must be added by itself; the sections above come into being through
    // their keys.
    ini.addSection(SECTION_BOOTLOADER, "");
    for (const auto& entry : m_DevicePlans)
    {
        entry.second.writeToIni(ini);
    }
}

DownloadPlan DownloadPlan::readFromFile(const std::string& path)
{
    const orv::common::logging::Logger logger(READER_CHANNEL);
    logger << 3 << "reading download plan from file " << path;
    DownloadPlan plan;
    const IniFile ini(path, false);
    // Without this test a file that yields no section would pass as an old plan made up of
    // defaults.
    if (!ini.hasSections())
    {
        logger << 5 << PARSE_FAILED << path;
        throw std::runtime_error(PARSE_FAILED);
    }
    if (ini.findSection(SECTION_FORMAT) != ini.end())
    {
        plan.readCurrentFormat(ini, logger);
    }
    else
    {
        logger << 4 << "download plan was serialized using the old format";
        plan.readOldFormat(ini);
    }
    return plan;
}

// Fills a plan that readFromFile has just created: the common values, then the release sequence,
// then devices with their modules and tasks. It relies on that fresh state, since it adds to the
// device plans and never clears the skip flag.
void DownloadPlan::readCurrentFormat(const IniFile& ini, const orv::common::logging::Logger& logger)
{
    logger << 1 << "download plan was serialized using the new format";
    const auto common = [&ini](const char* key) { return valueOf(ini, SECTION_COMMON, key); };
    m_ReleaseName = common(KEY_RELEASE_NAME);
    m_MuVersion = common(KEY_MU_VERSION);
    if (m_MuVersion.empty())
    {
        m_SkipSaveTrainName = true;
    }
    m_BuildNumber = common(KEY_BUILD_NUMBER);
    m_StartTime = common(KEY_START_TIME);
    if (m_StartTime.empty())
    {
        m_StartTime = DEFAULT_TIME;
    }
    m_StopTime = common(KEY_STOP_TIME);
    if (m_StopTime.empty())
    {
        m_StopTime = DEFAULT_STOP_TIME;
    }
    m_Crc = common(KEY_CRC);
    m_Medium = unsignedOrZero(common(KEY_MEDIUM));
    m_MediumPath = common(KEY_MEDIUM_PATH);
    m_CustomerUpdateMode = isTrue(common(KEY_CUSTOMER_UPDATE_MODE));
    m_SequenceUpdate = isTrue(common(KEY_SEQUENCE_UPDATE));
    m_UserDefined = isTrue(common(KEY_USER_DEFINED));
    m_UserUpdate = isTrue(common(KEY_USER_UPDATE));
    // An empty MuVersion has already forced the flag on. Reading it regardless would let a stored
    // "false", or a missing key, switch it off again.
    if (!m_SkipSaveTrainName)
    {
        m_SkipSaveTrainName = isTrue(common(KEY_SKIP_SAVE_TRAIN_NAME));
    }
    uint32_t maxParallelDevices = 0;
    // The fallback 1 is for a missing or unreadable number; a stored 0 stays 0.
    m_MaxParallelDevices = readUnsigned(common(KEY_MAX_PARALLEL_DEVICES), maxParallelDevices)
                               ? static_cast<int>(maxParallelDevices)
                               : 1;
    m_RunId = common(KEY_RUN_ID);

    if (m_SequenceUpdate)
    {
        std::vector<metainfo::ReleaseInfo> sequence;
        for (int i = 0;; ++i)
        {
            metainfo::ReleaseInfo release;
            // Releases are asked for by index from 0 upwards, as the writer numbered them, and the
            // first index without one ends the sequence.
            if (!release.readFromIni(ini, i))
            {
                break;
            }
            sequence.push_back(release);
        }
        m_ReleaseSequence = sequence;
    }

    for (const IniSection& section : ini)
    {
        const std::vector<std::string> parts = splitSectionName(section.getName());
        // Three parts are a module and five a task. "common" and "bootloader" have one part and
        // are passed over here.
        if (parts.size() != 3 && parts.size() != 5)
        {
            logger << 1 << "ignoring section " << section.getName();
            continue;
        }
        // A type that is no number ends the whole reading with MetaInfoError; the section is not
        // just dropped.
        const uint32_t moduleType = strictUnsigned(parts[2]);
        const DeviceIdentifier device(parts[0]);
        const iterator existing = m_DevicePlans.find(device);
        DeviceDownloadPlan created(device);
        const bool isNew = existing == m_DevicePlans.end();
        if (isNew)
        {
            logger << 1 << "no device download plan for device "
                   << " "
                   << "create new download plan for device " << parts[0];
        }
        // Either the local plan or the one already in the map, which is then changed in place.
        // existing may be dereferenced only when it is not the end iterator, hence the choice by
        // isNew.
        DeviceDownloadPlan& devicePlan = isNew ? created : existing->second;

        ModuleIdentifier identity(parts[1], device, moduleType);
        // Task sections pass through here too. The writer gives them none of the module keys, so
        // the values read from them are 0 and false.
        if (devicePlan.readFromIni(identity, section))
        {
            logger << 1 << "new module " << parts[1] << "found for device " << parts[0] << "and added";
        }
        if (parts.size() == 5)
        {
            // If no module matches the identity, the task section adds nothing.
            const auto module = devicePlan.findModule(identity);
            if (module != devicePlan.modulesEnd())
            {
                (*module)->addTask(readTask(section, moduleType));
            }
        }
        // A new plan is handed over after its module and task are in it; one from the map needs no
        // further step.
        if (isNew)
        {
            if (addDevicePlan(devicePlan))
            {
                logger << 1 << "added device download plan";
            }
            else
            {
                logger << 5 << "couldn't add device download plan";
            }
        }
    }
}

// Takes the sections other than "common" and "bootloader" for devices, with the whole section name
// as identifier. The old format has no tasks, so the modules get just version and result.
void DownloadPlan::readOldFormat(const IniFile& ini)
{
    const auto common = [&ini](const char* key) { return valueOf(ini, SECTION_COMMON, key); };
    m_ReleaseName = common(OLD_KEY_RELEASE_NAME);
    if (m_ReleaseName.empty())
    {
        m_ReleaseName = OLD_DEFAULT_RELEASE_NAME;
    }
    m_MuVersion = common(OLD_KEY_MU_VERSION);
    // The missing version gets a filler text and the skip flag is left alone, whereas the current
    // format sets the flag.
    if (m_MuVersion.empty())
    {
        m_MuVersion = OLD_DEFAULT_MU_VERSION;
    }
    m_BuildNumber = common(OLD_KEY_BUILD_NUMBER);
    m_StartTime = common(OLD_KEY_START_TIME);
    if (m_StartTime.empty())
    {
        m_StartTime = DEFAULT_TIME;
    }
    // An absent stop time stays empty here; DEFAULT_STOP_TIME is used for the current format
    // alone.
    m_StopTime = common(OLD_KEY_STOP_TIME);
    m_Crc = common(OLD_KEY_CRC);

    for (const IniSection& section : ini)
    {
        if (section.getName() == SECTION_COMMON || section.getName() == SECTION_BOOTLOADER)
        {
            continue;
        }
        const DeviceIdentifier device(section.getName());
        DeviceDownloadPlan devicePlan(device);
        devicePlan.readFromIni(section, device);
        addDevicePlan(devicePlan);
    }
}

} // namespace orv::velmora::system::swdownload::schedule

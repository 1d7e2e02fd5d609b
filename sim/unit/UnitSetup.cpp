#include "sim/unit/UnitSetup.h"

#include "devices/cocontroller/FrontDeviceComponent.h"
#include "devices/cocontroller/ProximityControllerDevice.h"
#include "devices/cocontroller/TouchControllerDevice.h"
#include "devices/cocontroller/api/FrontControllerCommands.h"
#include "devices/local/SdarsDevice.h"
#include "files/crypto/CryptoLib.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/TestSigningKey.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/qnx/BlockDevices.h"
#include "sim/agent/DownloadAgent.h"
#include "sim/cocontroller/ControllerKeys.h"
#include "sim/cocontroller/FrontControllerStandIn.h"
#include "sim/cocontroller/ProximityControllerStandIn.h"
#include "sim/cocontroller/TouchControllerStandIn.h"
#include "sim/powerc/PowerControllerStandIn.h"
#include "sim/unitroot/UnitRootMark.h"
#include "state/HardwareVariantTables.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/HardwareFacts.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::sim::unit
{

namespace test = orv::velmora::system::swdownload::metainfo::test;
namespace swdl = orv::velmora::system::swdownload;
namespace keys = orv::velmora::system::swdownload::persistencekeys;
using test::MediumBuilder;
using test::TestFiles;
using test::TestSigningKey;
using test::UnitTreeBuilder;

const char* const UnitSetup::SIM_FOLDER = "/orv/sim";
const char* const UnitSetup::LOG_FOLDER = "/orv/sim/log";
const char* const UnitSetup::FPRK_PEM = "/orv/sim/keys/fprk.pem";
const char* const UnitSetup::BPRK_PEM = "/orv/sim/keys/bprk.pem";
const char* const UnitSetup::SECCOM_KEY = "/orv/etc/seccom/fallback.key";
const char* const UnitSetup::KARVEX_PATH = "/orv/bin/swdownload/karvex";
const char* const UnitSetup::AGENT_DEVICE = "dsp";
const char* const UnitSetup::PERSISTENCE_INITIAL = "/orv/sim/persistence-initial.txt";
const char* const UnitSetup::UCPATH_RECORD = "/orv/data/ucpath.txt";
const char* const UnitSetup::UNIT_ARCHIVE_FOLDER = "/orv/data/pack";
const char* const UnitSetup::NOR_IMAGE = "/orv/sim/norflash.img";

namespace
{
const uint32_t NOR_SIZE = 0x1000000;
const uint32_t BOOTLOADER_HEADER = 0x1000 + 8;
const uint32_t APPLICATION_START = UnitSetup::APPLICATION_VERSION_OFFSET - 4;
const uint32_t APPLICATION_DESTINATION = APPLICATION_START;
const uint32_t IMAGE_HEADER_WORD = orv::sim::agent::DownloadAgent::VERSIONED_IMAGE_MAGIC;
const uint64_t APPLICATION_IMAGE_BYTES = 256 * 1024;
const uint64_t AGENT_IMAGE_BYTES = 512 * 1024;
// The agent's application area, as a byte offset of the device's flash image.
const uint32_t AGENT_APPLICATION_OFFSET = 0x40000;
// One module's payload is held in memory while the medium is written: larger releases are cut.
const uint64_t MAX_MODULE_BYTES = 64 * 1024 * 1024;
const uint32_t BEFORE = 1;
const uint32_t FRONT_HARDWARE = 146;
const uint32_t AFTER = 2;

// Bytes that do not compress and differ per module, the same for every run.
std::string payload(uint64_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    std::mt19937 random(seed);
    for (uint64_t i = 0; i < size; i += 4)
    {
        const uint32_t word = random();
        for (uint64_t j = 0; j < 4 && i + j < size; ++j)
        {
            bytes[i + j] = static_cast<char>(word >> (8 * j));
        }
    }
    return bytes;
}

std::string bigEndian(uint32_t value)
{
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A flash image as the unit's loader expects it: header word and version, then the code.
std::string flashImage(uint32_t version, uint64_t size, uint32_t seed)
{
    return bigEndian(IMAGE_HEADER_WORD) + bigEndian(version) + payload(size - 8, seed);
}

// Firmware of a front-panel co-controller as the release carries it: the text enciphered with
// the first 16 characters of the controller's key text.
std::string controllerFirmware(const std::string& text, const std::string& keyText)
{
    const orv::velmora::cryptolib::ByteVectorPtr cipher = orv::velmora::cryptolib::aesCrypt(
        orv::velmora::cryptolib::ByteVector(text.begin(), text.end()),
        orv::velmora::cryptolib::ByteVector(keyText.begin(), keyText.begin() + 16),
        orv::velmora::cryptolib::ByteVector(16, 0), true);
    return std::string(cipher->begin(), cipher->end());
}

void sparseFile(const std::string& path, off_t size)
{
    TestFiles::write(path, "");
    if (::truncate(path.c_str(), size) != 0)
    {
        throw std::runtime_error("cannot size " + path);
    }
}
} // namespace

UnitSetup::UnitSetup(Options options) : m_Options(std::move(options))
{
    const orv::velmora::common::test::HardwareFacts facts(m_Options.m_BoardVersion, m_Options.m_BoardVariant,
                                                          0, 0);
    m_CodingWord = facts.getHandle().getCodingWord();
    m_VariantId = facts.getHandle().getVariantId();
}

namespace
{
// A device family: the feature bit that enables it (0: the display on CAN, there when the
// front-panel controllers are not), its word and its name.
struct Family
{
    uint64_t feature;
    const char* word;
    const char* name;
};
const Family FAMILIES[] = {
    {UnitSetup::FEATURE_MOST, "most", "MOST"},
    {UnitSetup::FEATURE_BLUETOOTH, "bluetooth", "Bluetooth"},
    {UnitSetup::FEATURE_SDARS, "sdars", "SDARS"},
    {UnitSetup::FEATURE_FRONT, "front", "front-panel controllers"},
    {0, "display", "CAN display"},
};

// The word or the name (text) of every family the unit's coding word enables.
std::vector<std::string> familyTexts(const UnitSetup& setup, const char* Family::*text)
{
    std::vector<std::string> texts;
    for (const Family& family : FAMILIES)
    {
        if (family.feature != 0 ? setup.hasFeature(family.feature)
                                : !setup.hasFeature(UnitSetup::FEATURE_FRONT))
        {
            texts.emplace_back(family.*text);
        }
    }
    return texts;
}
} // namespace

std::vector<std::string> UnitSetup::getFamilies() const
{
    return familyTexts(*this, &Family::word);
}

std::vector<std::string> UnitSetup::getFamilyNames() const
{
    return familyTexts(*this, &Family::name);
}

bool UnitSetup::knowsVariant() const
{
    return m_VariantId != orv::velmora::common::variant::NO_VARIANT_ID;
}

std::vector<uint32_t> UnitSetup::knownVariants()
{
    // Every variant from the table's last row on has no id of its own.
    std::vector<uint32_t> known;
    for (uint32_t variant = 0; variant < orv::velmora::common::variant::VARIANT_COUNT; ++variant)
    {
        Options options;
        options.m_BoardVariant = variant;
        if (UnitSetup(options).knowsVariant())
        {
            known.push_back(variant);
        }
    }
    return known;
}

// Every file of the unit, and every boot of it (which empties "/tmp"), is made by these calls
// and SimulatedUnit's: outside a unit root those paths are the host's, so nothing of the unit is
// made there. A setup alone only reads the board's facts, which karvex-sim does outside its root.
void UnitSetup::requireUnitRoot()
{
    orv::sim::unitroot::UnitRootMark::requireInside("the simulated unit");
}

void UnitSetup::prepare()
{
    requireUnitRoot();
    TestFiles::makeFolders(LOG_FOLDER);
    writeUnitFiles();
    writeRelease();
}

void UnitSetup::writeUnitFiles()
{
    const TestSigningKey fprk;
    const TestSigningKey bprk;
    TestFiles::write(FPRK_PEM, fprk.toPem(), 0600);
    TestFiles::write(BPRK_PEM, bprk.toPem(), 0600);
    {
        std::random_device random;
        std::string key;
        for (int i = 0; i < 16; ++i)
        {
            key += static_cast<char>(random());
        }
        TestFiles::write(SECCOM_KEY, key, 0600);
    }

    // The touch and proximity controllers' firmware keys, part of the unit's image.
    TestFiles::write(orv::velmora::system::swdownload::device::TouchControllerDevice::KEY_FILE,
                     orv::sim::cocontroller::TOUCH_KEY_TEXT, 0600);
    TestFiles::write(orv::velmora::system::swdownload::device::ProximityControllerDevice::KEY_FILE,
                     orv::sim::cocontroller::PROX_KEY_TEXT, 0600);

    // The metainfo key is signed with the FPRK; the release is signed with the metainfo key.
    const TestSigningKey metainfoKey = TestSigningKey();
    TestFiles::write("/orv/sim/keys/metainfo.pem", metainfoKey.toPem(), 0600);
    UnitTreeBuilder unit;
    unit.eepromIni(m_VariantId)
        .metainfoKeyFile(metainfoKey, fprk)
        .exceptionList(metainfoKey, {"ABC-DEF01.02.1212345678"}, false);

    // The NOR flash: the boot loader's version behind its magic, the application image of the
    // version before, everything else erased.
    {
        std::string flash(NOR_SIZE, '\xff');
        flash.replace(BOOTLOADER_HEADER, 8, "$HDR" + bigEndian(7));
        const std::string image = flashImage(BEFORE, APPLICATION_IMAGE_BYTES, 1);
        flash.replace(APPLICATION_START, image.size(), image);
        TestFiles::write(NOR_IMAGE, flash);
    }

    // The eMMC with the newer partition table: the small first partition holds the keys.
    sparseFile(std::string(orv::qnx::DEVICE_DIRECTORY) + "/hd0t177", 1000000);
    sparseFile(std::string(orv::qnx::DEVICE_DIRECTORY) + "/hd0t177.1", 4000000000LL);
    mountPartitions();

    // The values a unit leaves the factory with: its part numbers (so that the software version
    // it gets at the end is stored), its PELIX text (a length-prefixed record) and the download
    // state "no update" (none of them missing makes a start log an error).
    const std::string partNumbers = std::to_string(keys::PART_NUMBER_NAMESPACE) + " ";
    const std::string pelix = "PELIX-KARVEX-SIM";
    char pelixLength[16];
    std::snprintf(pelixLength, sizeof pelixLength, "%02x000000", static_cast<unsigned>(pelix.size()));
    std::string pelixHex = pelixLength;
    for (const char c : pelix)
    {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        pelixHex += digits;
    }
    TestFiles::write(PERSISTENCE_INITIAL,
                     "# the unit as it left the factory\n" + partNumbers +
                         std::to_string(keys::HW_SPARE_PART_NUMBER_KEY) + " \"K7X035820  \"\n" + partNumbers +
                         std::to_string(keys::SW_SPARE_PART_NUMBER_KEY) + " \"K7X035876  \"\n" + partNumbers +
                         std::to_string(keys::REFERENCE_PART_NUMBER_KEY) + " \"K7X035800  \"\n" +
                         partNumbers + std::to_string(keys::PELIX_KEY) + " hex:" + pelixHex + "\n" +
                         std::to_string(keys::STATE_NAMESPACE) + " " +
                         std::to_string(keys::DOWNLOAD_STATE_KEY) + " hex:5100ffff\n");

    if (!m_Options.m_KarvexProgram.empty())
    {
        // A link to the build's program: the service reads its version sections through it, and a
        // sanitized build's program is too large to copy for every unit.
        const std::string folder = std::string(KARVEX_PATH).substr(0, std::string(KARVEX_PATH).rfind('/'));
        TestFiles::makeFolders(folder);
        ::unlink(KARVEX_PATH);
        if (::symlink(m_Options.m_KarvexProgram.c_str(), KARVEX_PATH) != 0)
        {
            throw std::runtime_error(std::string("cannot install the service at ") + KARVEX_PATH);
        }
    }

    TestFiles::makeFolders(m_Options.m_ReleaseFolder);
}

void UnitSetup::mountPartitions()
{
    requireUnitRoot();
    char flags[16];
    std::snprintf(flags, sizeof flags, "%x", static_cast<unsigned>(orv::qnx::MOUNT_READ_ONLY));
    TestFiles::write(orv::qnx::MOUNT_TABLE, std::string("/dev/hd0t177 /orv/etc/fenu_keys qnx6 ") + flags +
                                                "\n/dev/hd0t177.1 / qnx6 " + flags + "\n");
}

void UnitSetup::rewriteRelease(const std::string& note)
{
    requireUnitRoot();
    m_Note = note;
    writeRelease();
}

void UnitSetup::writeRelease()
{
    const TestSigningKey metainfoKey = TestSigningKey::fromPemFile("/orv/sim/keys/metainfo.pem");
    // The information files of the unit's modules, those it holds and those the release installs,
    // are signed as a real unit's are: with the key the trusted services give as the BPRK, with
    // which the service's integrity check verifies them after each start.
    const TestSigningKey bprk = TestSigningKey::fromPemFile(BPRK_PEM);
    // What the release's information file of each of the unit's modules says: its new version and
    // every file it installs, with the file's hash value.
    std::map<std::string, UnitTreeBuilder::Keys> newInfos;
    const auto installs =
        [&newInfos](const std::string& module, const std::string& path, const std::string& content)
    {
        UnitTreeBuilder::Keys& keys = newInfos[module];
        if (keys.empty())
        {
            keys.emplace_back("Version", std::to_string(AFTER));
        }
        keys.emplace_back("FileName", path);
        keys.emplace_back("Checksum", test::toHex(test::sha1Of(content)));
    };
    const uint32_t unitHw = m_Options.m_BoardVersion + 1; // the unit's hardware index on the wire
    UnitTreeBuilder unit;
    MediumBuilder medium(m_Options.m_ReleaseFolder, metainfoKey);
    m_Modules.clear();
    medium.common("Variant", m_VariantId)
        .common("Release", m_Options.m_ReleaseName)
        .common("Region", regionTag());
    if (!m_Note.empty())
    {
        medium.common("Note", m_Note);
    }

    // The unit: its application image in the NOR flash, a folder, and the payload files.
    medium.imageModule("cpuplus", "cpuimage", unitHw, "Application", std::to_string(APPLICATION_DESTINATION),
                       flashImage(AFTER, APPLICATION_IMAGE_BYTES, 2), AFTER, "cpuimage.bin");
    m_Modules.push_back({"cpuplus", "cpuimage", BEFORE, AFTER, APPLICATION_IMAGE_BYTES});
    {
        const std::string folder = "/orv/data/maps";
        const MediumBuilder::Files maps = {{"index.txt", "maps of the release\n"},
                                           {"eu/tiles.bin", payload(4096, 3)}};
        medium.dirModule("cpuplus", "maps", unitHw, folder, maps, AFTER);
        for (const auto& file : maps)
        {
            installs("maps", folder + "/" + file.first, file.second);
        }
    }
    unit.moduleInfo("maps", {{"Version", std::to_string(BEFORE)}}, bprk);
    m_Modules.push_back({"cpuplus", "maps", BEFORE, AFTER, 4096});

    const uint64_t total = std::max<uint64_t>(m_Options.m_PayloadBytes, 1);
    uint64_t left = total;
    const auto told = [this, total, &left]
    {
        if (m_Options.m_OnPayloadWritten)
        {
            m_Options.m_OnPayloadWritten(total - left, total);
        }
    };
    told();
    for (uint32_t part = 1; left > 0; ++part)
    {
        const uint64_t bytes =
            std::min(left, std::max<uint64_t>(1, std::min(m_Options.m_ModuleBytes, MAX_MODULE_BYTES)));
        const std::string name = "data" + std::to_string(part);
        const std::string path = "/orv/data/" + name + ".bin";
        const std::string content = payload(bytes, 10 + part);
        medium.fileModule("cpuplus", name, unitHw, path, content, AFTER, name + ".bin");
        installs(name, path, content);
        unit.moduleInfo(name, {{"Version", std::to_string(BEFORE)}}, bprk);
        m_Modules.push_back({"cpuplus", name, BEFORE, AFTER, bytes});
        left -= bytes;
        told();
    }

    if (!m_Options.m_UnitArchive.empty())
    {
        const std::string self = "pack";
        const MediumBuilder::Files files(m_Options.m_UnitArchive.begin(), m_Options.m_UnitArchive.end());
        medium.archiveModule("cpuplus", self, unitHw, "Application", UNIT_ARCHIVE_FOLDER, files, AFTER,
                             "pack.tar.gz");
        uint64_t bytes = 0;
        for (const auto& file : files)
        {
            installs(self, std::string(UNIT_ARCHIVE_FOLDER) + "/" + file.first, file.second);
            bytes += file.second.size();
        }
        unit.moduleInfo(self, {{"Version", std::to_string(BEFORE)}}, bprk);
        m_Modules.push_back({"cpuplus", self, BEFORE, AFTER, bytes});
    }

    // As a real release does, it brings the information files of the unit's modules it updates,
    // with their new versions, in a folder module that describes itself too; the application
    // image's version is in its header.
    {
        const std::string self = "moduleinfo";
        MediumBuilder::Files infos;
        newInfos[self] = {{"Version", std::to_string(AFTER)}};
        for (const auto& info : newInfos)
        {
            infos[info.first + ".info"] = UnitTreeBuilder::signedModuleInfo(info.second, bprk);
        }
        medium.dirModule("cpuplus", self, unitHw, UnitTreeBuilder::MODULE_INFO_FOLDER, infos, AFTER);
        unit.moduleInfo(self, {{"Version", std::to_string(BEFORE)}}, bprk);
        uint64_t bytes = 0;
        for (const auto& info : infos)
        {
            bytes += info.second.size();
        }
        m_Modules.push_back({"cpuplus", self, BEFORE, AFTER, bytes});
    }

    if (m_Options.m_PreScript)
    {
        // Its path names the device: the service takes the container path in front of that.
        medium.script("cpuplus", false, "cpuplus/prescript.sh",
                      std::string("#!/bin/sh\nmkdir -p /orv/data && echo \"$UCPATH\" > ") + UCPATH_RECORD +
                          "\n");
    }

    // The other processor's device: its application area.
    medium.imageModule(AGENT_DEVICE, "application", 1, "Application",
                       std::to_string(AGENT_APPLICATION_OFFSET), flashImage(AFTER, AGENT_IMAGE_BYTES, 4),
                       AFTER, "dspapp.bin");
    m_Modules.push_back({AGENT_DEVICE, "application", BEFORE, AFTER, AGENT_IMAGE_BYTES});

    if (m_Options.m_FamilyModules)
    {
        writeFamilyModules(medium);
    }
    medium.write();
}

std::string UnitSetup::regionTag() const
{
    // The unit's first region bit decides the tag its releases must carry.
    const struct
    {
        uint64_t bit;
        const char* tag;
    } REGIONS[] = {{orv::velmora::common::variant::REGION_EU, "Europe"},
                   {orv::velmora::common::variant::REGION_NAR, "USA"},
                   {orv::velmora::common::variant::REGION_ROA, "RoA"},
                   {orv::velmora::common::variant::REGION_CN, "CN"}};
    for (const auto& region : REGIONS)
    {
        if (hasFeature(region.bit))
        {
            return region.tag;
        }
    }
    return "Europe";
}

std::vector<std::string> UnitSetup::getDevices() const
{
    std::vector<std::string> devices;
    for (const UnitModule& module : m_Modules)
    {
        if (std::find(devices.begin(), devices.end(), module.m_Device) == devices.end())
        {
            devices.push_back(module.m_Device);
        }
    }
    return devices;
}

std::vector<std::string> UnitSetup::getMostDevices() const
{
    if (!hasFeature(FEATURE_MOST))
    {
        return {};
    }
    return {"0x100:amp:ampapp:1"};
}

void UnitSetup::writeFamilyModules(MediumBuilder& medium)
{
    const uint32_t unitHw = m_Options.m_BoardVersion + 1;

    // The power controller (stand-in version "PWRC0110"): S-records over its update area, the
    // firmware's version text where the controller keeps it.
    {
        using PowerFrames = orv::velmora::system::swdownload::device::PowerControllerFrames;
        const std::string versionText = "PWRC0111";
        const uint32_t versionAt =
            PowerFrames::AREA_START + orv::sim::powerc::PowerControllerStandIn::VERSION_OFFSET;
        std::string records;
        for (uint32_t address = PowerFrames::AREA_START;
             address < PowerFrames::AREA_START + PowerFrames::AREA_SIZE; address += 16)
        {
            char head[16];
            std::snprintf(head, sizeof head, "S113%04X", address);
            std::string record = head;
            for (uint32_t i = 0; i < 16; ++i)
            {
                const uint32_t at = address + i;
                const bool inVersion = at >= versionAt && at < versionAt + versionText.size();
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X",
                              inVersion ? static_cast<unsigned char>(versionText[at - versionAt])
                                        : (at & 0xFF));
                record += byte;
            }
            records += record + "00\n";
        }
        medium.imageModule("powerc", "powerc", unitHw, "Application", "", records, 111, "powerc.s19");
        m_Modules.push_back({"powerc", "powerc", 110, 111, records.size()});
    }

    if (hasFeature(FEATURE_FRONT))
    {
        // The front-panel controller (stand-in hardware 146, software 215): its application as
        // S-records.
        std::string records;
        for (uint32_t address = 0xB000; address < 0xB400; address += 16)
        {
            char head[16];
            std::snprintf(head, sizeof head, "S113%04X", address);
            std::string record = head;
            for (uint32_t i = 0; i < 16; ++i)
            {
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X", ((address + i) * 7) & 0xFF);
                record += byte;
            }
            records += record + "00\n";
        }
        // The application's software version bytes (2.16) where the controller reads them.
        char versionRecord[32];
        std::snprintf(versionRecord, sizeof versionRecord, "S105%04X0216",
                      orv::velmora::system::swdownload::device::FrontControllerCommands::APPLICATION_START +
                          orv::sim::cocontroller::FrontControllerStandIn::VERSION_OFFSET);
        records += std::string(versionRecord) + "00\n";
        medium.imageModule("front", "frontfirmware", FRONT_HARDWARE, "Application", "", records, 216,
                           "front.s19");
        m_Modules.push_back({"front", "frontfirmware", 215, 216, records.size(),
                             &swdl::metainfo::front::FrontDeviceComponent::convertVersion});

        // The touch controller (stand-in software 105): three frames, one of them its version
        // (1.06), enciphered with its key.
        char touchVersion[16];
        std::snprintf(touchVersion, sizeof touchVersion, "0004%02X%02X0106",
                      orv::sim::cocontroller::TouchControllerStandIn::VERSION_MARK[0],
                      orv::sim::cocontroller::TouchControllerStandIn::VERSION_MARK[1]);
        const std::string touchText =
            "0004A1B2C3D4" + std::string(touchVersion) + "0022" + std::string(68, '5');
        const std::string touch = controllerFirmware(touchText, orv::sim::cocontroller::TOUCH_KEY_TEXT);
        medium.imageModule("touch", "touchfirmware", 1, "Application", "", touch, 106, "touch.bin");
        m_Modules.push_back({"touch", "touchfirmware", 105, 106, touch.size()});

        // The proximity controller (stand-in software 105): Intel HEX records, one of them its
        // version (1.06), enciphered with its key.
        char proxVersion[32];
        std::snprintf(proxVersion, sizeof proxVersion, ":02%04X000106FF\r\n",
                      orv::sim::cocontroller::ProximityControllerStandIn::VERSION_ADDRESS);
        const std::string proxText =
            ":0401000011223344FF\r\n:04011000A1B2C3D4FF\r\n" + std::string(proxVersion) + ":00000001FF\r\n";
        const std::string prox = controllerFirmware(proxText, orv::sim::cocontroller::PROX_KEY_TEXT);
        medium.imageModule("prox", "proxfirmware", 1, "Application", "", prox, 106, "prox.bin");
        m_Modules.push_back({"prox", "proxfirmware", 105, 106, prox.size()});
    }
    else
    {
        // The display on CAN (stand-in application "1.2" of variant ABT11A): pages of its image.
        medium.imageModule("DUABT1", "DUV", 11, "Application", "", payload(4096, 5), 13, "display.bin");
        m_Modules.push_back({"DUABT1", "DUV", 12, 13, 4096});
    }
    if (hasFeature(FEATURE_BLUETOOTH))
    {
        // The Bluetooth module (stand-in firmware 0xA123, version 1123); the firmware's head tells
        // karvex-wireless its word 0xA124 (version 1124).
        medium.imageModule("bluetooth", "btfirmware", 1, "Application", "", "BTFW\xA1\x24" + payload(8186, 6),
                           1124, "bt.bin");
        m_Modules.push_back({"bluetooth", "btfirmware", 1123, 1124, 8192});
    }
    if (hasFeature(FEATURE_SDARS))
    {
        // The SDARS tuner (stand-in firmware 10.16.4): a newer firmware file in an archive that
        // unpacks into the unit's firmware folder.
        medium.archiveModule("sdars", "sdarsfirmware", 1, "Application", "",
                             {{"orv/var/swdownload/sdars/sdars_v10.16.5.bin", payload(8192, 7)}}, 659461,
                             "sdars.tar.gz");
        m_Modules.push_back(
            {"sdars", "sdarsfirmware", 659460, 659461, 8192, &swdl::device::SdarsDevice::versionText});
    }
    if (hasFeature(FEATURE_MOST))
    {
        // The MOST amplifier (stand-in application version 1).
        medium.imageModule("amp", "ampapp", 1, "Application", "", payload(16384, 8), 2, "amp.bin");
        m_Modules.push_back({"amp", "ampapp", 1, 2, 16384});
    }
}

} // namespace orv::sim::unit

#ifndef KARVEX_SIM_UNIT_UNITSETUP_H
#define KARVEX_SIM_UNIT_UNITSETUP_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo::test
{
class MediumBuilder;
}

namespace orv::sim::unit
{

/// One module of the simulated release: what the unit holds before, what the release brings.
struct UnitModule
{
    std::string m_Device;
    std::string m_Module;
    uint32_t m_Before = 0;
    uint32_t m_After = 0;
    uint64_t m_Bytes = 0;
    /// The device's own form of a version, where it has one ("10.16.5" for the SDARS tuner).
    std::string (*m_VersionText)(uint32_t) = nullptr;
};

/**
 * Prepares a fresh unit root ("/" of the calling process, which runs inside one) for the
 * simulated unit: "/orv/etc/eeprom.ini" for the chosen board, the secure-communication key,
 * the root key pairs the stand-in trusted services hand out, the metainfo key file and the
 * signed exception list, module ".info" files, an erased NOR image, the eMMC partitions, the
 * service installed at "/orv/bin/swdownload/karvex" and a signed release on the USB medium
 * "/media/usb0" with modules for the unit, the other processor's device, the power controller
 * and one device of every family the board's coding word enables.
 */
class UnitSetup
{
public:
    /// The highest board version the unit can report: its hardware index, the version + 1, goes
    /// out as one byte.
    static constexpr uint32_t MAX_BOARD_VERSION = UINT8_MAX - 1;

    struct Options
    {
        /// At most MAX_BOARD_VERSION.
        uint32_t m_BoardVersion = 1;
        /// The board variant the GPIO server reports; its coding word follows from it (4: the
        /// Bluetooth module, the SDARS tuner and the front-panel controllers; 0: MOST, Bluetooth
        /// and the display on CAN).
        uint32_t m_BoardVariant = 4;
        /// Bytes of payload in the release, spread over the unit's and the remote device's modules.
        uint64_t m_PayloadBytes = 256 * 1024;
        /// The payload's largest module; larger payloads are cut into several "dataN" modules.
        uint64_t m_ModuleBytes = 64 * 1024 * 1024;
        /// A pre-script of the unit that writes its "UCPATH" into UCPATH_RECORD.
        bool m_PreScript = true;
        /// The service program of the build, copied into the unit; none when empty.
        std::string m_KarvexProgram;
        /// Folder of the release on the medium.
        std::string m_ReleaseFolder = "/media/usb0";
        /// With a module for one device of every family the coding word enables, and for the
        /// power controller; without, the unit's own modules and the remote device's only.
        bool m_FamilyModules = true;
        /// The release's name in its description.
        std::string m_ReleaseName = "KarvexSimRelease";
        /// Where not empty, the unit's module "pack" is an archive of these files (name, content),
        /// unpacked into UNIT_ARCHIVE_FOLDER (for tests).
        std::map<std::string, std::string> m_UnitArchive;
        /// Told the payload's bytes written to the medium so far and in all, at its start and
        /// after each of its modules: a large payload takes a while.
        std::function<void(uint64_t written, uint64_t total)> m_OnPayloadWritten;
    };

    // The unit's files that the stand-ins and the driver of the unit use.
    static const char* const SIM_FOLDER;
    static const char* const LOG_FOLDER;
    static const char* const FPRK_PEM;
    static const char* const BPRK_PEM;
    static const char* const SECCOM_KEY;
    static const char* const KARVEX_PATH;
    static const char* const AGENT_DEVICE;
    static const char* const PERSISTENCE_INITIAL;
    static const char* const UCPATH_RECORD;
    static const char* const NOR_IMAGE;
    static const char* const UNIT_ARCHIVE_FOLDER;
    /// Where the NOR image holds the version of the unit's application image.
    static constexpr uint32_t APPLICATION_VERSION_OFFSET = 0x20004;

    // Coding-word bits that decide the device families.
    static constexpr uint64_t FEATURE_MOST = 0x2000000;
    static constexpr uint64_t FEATURE_BLUETOOTH = 0x10000;
    static constexpr uint64_t FEATURE_SDARS = 0x1000;
    static constexpr uint64_t FEATURE_FRONT = 0x10;

    /// Reads the board's facts as the service will (no file is written yet). Throws
    /// std::runtime_error, saying how to run the unit, when this process's "/" is not a unit
    /// root (UnitRootMark): the unit's paths would be the host's.
    explicit UnitSetup(Options options);

    const Options& getOptions() const { return m_Options; }
    uint64_t getCodingWord() const { return m_CodingWord; }
    std::string getVariantId() const { return m_VariantId; }
    bool hasFeature(uint64_t mask) const { return (m_CodingWord & mask) != 0; }
    /// The families the coding word enables, as words ("most", "bluetooth", "sdars",
    /// "front" or "display").
    std::vector<std::string> getFamilies() const;
    /// The same families as a person names them ("MOST", "Bluetooth", "SDARS", "front-panel
    /// controllers" or "CAN display").
    std::vector<std::string> getFamilyNames() const;
    /// Whether the board variant is one the unit knows: one with a variant id of its own.
    bool knowsVariant() const;
    /// Every board variant the unit knows, in order.
    static std::vector<uint32_t> knownVariants();

    /// The region tag of the unit's releases ("Europe", "USA", ...).
    std::string regionTag() const;
    /// The devices the release has modules for, in the order of the modules (after prepare).
    std::vector<std::string> getDevices() const;
    /// The MOST devices on the ring, as karvex-mostsim takes them (ID:NAME:MODULE:HWINDEX).
    std::vector<std::string> getMostDevices() const;

    /// Throws std::runtime_error, saying how to run the unit, outside a unit root.
    static void requireUnitRoot();

    /// Writes every file of the unit and the release; throws std::runtime_error.
    void prepare();

    /// Mounts the eMMC partitions as the unit's start-up does: both read-only, whatever a
    /// service before left them.
    static void mountPartitions();

    /// Writes the release anew, signed as before, with the note as a further key of its common
    /// section: a description changed behind the service's back.
    void rewriteRelease(const std::string& note);

    /// The release's modules with their versions before and after.
    const std::vector<UnitModule>& getModules() const { return m_Modules; }

private:
    void writeUnitFiles();
    void writeRelease();
    void writeFamilyModules(orv::velmora::system::swdownload::metainfo::test::MediumBuilder& medium);

    Options m_Options;
    std::string m_Note;
    uint64_t m_CodingWord;
    std::string m_VariantId;
    std::vector<UnitModule> m_Modules;
};

} // namespace orv::sim::unit

#endif

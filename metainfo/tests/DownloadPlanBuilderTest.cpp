/*
 * Writes release media and a unit's folders to disk, runs the plan builder over them and compares
 * the plan, the error text or the log with the expected one. The fixture supplies a signed medium,
 * the key file and the device cpuplus; a test alters a medium builder, then build writes it out
 * and catches the exception. Plans and folder trees are turned into text so that whole states
 * compare at once. The last tests also run the planned copies, where payloads are checked. The
 * paths are absolute, so /orv, /media/usb0 and /emmc must be disposable.
 */
#include "metainfo/DownloadPlanBuilder.h"

#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/IToolsModuleHolder.h"
#include "control/api/progress/testsupport/FakeDownloadStatusTracker.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "files/FileSystem.h"
#include "metainfo/Component.h"
#include "metainfo/MetaInfoChecks.h"
#include "metainfo/ModuleInfoReader.h"
#include "metainfo/ReadMetaInfoFile.h"
#include "metainfo/testsupport/MediumBuilder.h"
#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/testsupport/HardwareFacts.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using orv::velmora::common::test::HardwareFacts;
using orv::velmora::system::swdownload::checksum::CheckSumData;
using orv::velmora::system::swdownload::device::DeviceIdentifier;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::IDownloadDevice;
using orv::velmora::system::swdownload::device::IToolsModuleHolder;
using orv::velmora::system::swdownload::device::test::FakeDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::test::FakeExternalDownloadDevice;
using orv::velmora::system::swdownload::metainfo::ComponentRegister;
using orv::velmora::system::swdownload::metainfo::IComponent;
using orv::velmora::system::swdownload::metainfo::MetaInfoChecks;
using orv::velmora::system::swdownload::module::ModuleIdentifier;
using orv::velmora::system::swdownload::module::ModuleUpdate;
using orv::velmora::system::swdownload::module::UpdateTask;
using orv::velmora::system::swdownload::progress::FakeDownloadStatusTracker;
using orv::velmora::system::swdownload::progress::ProgressRange;
using orv::velmora::system::swdownload::utils::FileSystem;
using orv::velmora::system::swdownload::utils::TrustedKey;
using namespace orv::velmora::system::swdownload::schedule;
using namespace orv::velmora::system::swdownload::metainfo::test;
namespace metainfo = orv::velmora::system::swdownload::metainfo;
namespace fs = std::filesystem;

namespace
{

const char* const RELEASE = "/media/usb0/release1";
// Goes into generateDownloadPlan as the identity of the unit. The exception list in the last test
// names the same text, which is what lets an unsigned description through there.
const char* const PELIX = "ABC-DEF01.02.1212345678";
// The error texts are compared whole, so a change of wording in the builder shows up as a failure
// in these tests.
const char* const INVALID_SIGNATURE = "Parse error, invalid metainfo signature";
const char* const INVALID_CHECKSUM = "Parse error, invalid metainfo checksum";
const char* const INVALID_HEX = "utils::asciiHexToBin - invalid value";
const char* const MISSING_VALUE = "missing value in metainfo2.txt";

// The three keys have separate parts. The root key signs the unit's key file and its public half
// is handed to the builder, the metainfo key inside that file signs the media, and the other key
// signs what has to be refused.
const TestSigningKey& rootKey()
{
    return sharedSigningKey("root");
}
const TestSigningKey& metainfoKey()
{
    return sharedSigningKey("metainfo");
}
const TestSigningKey& otherKey()
{
    return sharedSigningKey("other");
}

// Replaces the first occurrence. A text without the searched part fails the test, because an edit
// that changes nothing would otherwise let a case run on the unaltered description and prove
// something else than its name says.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The unit itself as the tests see it: installed modules as given (or a failure to tell them),
// and the tools module it was handed.
class UnitDevice : public FakeDefaultDownloadDevice, public IToolsModuleHolder
{
public:
    using FakeDefaultDownloadDevice::FakeDefaultDownloadDevice;

    // With an error text set, the device fails as one that does not answer, which the builder has
    // to survive. Otherwise it reports what install has collected, including duplicates.
    std::vector<ModuleIdentifier> getCurrentSwVersions() override
    {
        if (!m_VersionsError.empty())
        {
            throw std::runtime_error(m_VersionsError);
        }
        return m_Installed;
    }
    // Keeps one entry for each call, so that a test can tell a module handed over once from one
    // handed over twice or to the wrong device.
    void setToolsModule(const ModuleUpdate& toolsModule) override { m_Tools.push_back(toolsModule); }

    // The hardware index is fixed at 1, while version and type are given in the opposite order to
    // the parameters of ModuleIdentifier. Tests may call this after the device is registered,
    // because the registry refers to the same object.
    void install(const std::string& name, uint32_t type, uint32_t version)
    {
        m_Installed.emplace_back(name, getDeviceIdentifier(), 1, version, type);
    }

    std::vector<ModuleIdentifier> m_Installed;
    // An empty text means that the device answers.
    std::string m_VersionsError;
    std::vector<ModuleUpdate> m_Tools;
};

class TestComponent : public IComponent
{
public:
    // The device and module name the place the component comes from. The builder can use them to
    // point a module whose requirement is not met to the module that supplies the component in the
    // wrong version.
    TestComponent(std::string name, std::string version, std::string device, std::string module)
        : m_Name(std::move(name)), m_Version(std::move(version)), m_Device(std::move(device)),
          m_Module(std::move(module))
    {
    }
    std::string getName() const override { return m_Name; }
    // Both names must fit exactly; a component of the same module name on another device is not
    // taken for this one.
    bool fromModule(const std::string& deviceName, const std::string& moduleName) const override
    {
        return deviceName == m_Device && moduleName == m_Module;
    }
    bool isVersion(const std::string& version) const override { return version == m_Version; }

private:
    std::string m_Name, m_Version, m_Device, m_Module;
};

// The unit's and the medium's folders go with the test that made them.
struct UnitCleaner
{
    // The media and the emergency folder change what the builder does merely by being there: /emmc
    // alone switches the source of the service version. Left behind, they would make the result of
    // a test depend on the one before it.
    ~UnitCleaner() { TestFiles::run("rm", {"-rf", "/orv", "/media/usb0", "/emmc"}); }
};

struct Outcome
{
    std::string m_Error; // "" when the plan was built
    // Stays a default plan when the build threw, so tests look at the error before they look at
    // the plan.
    DownloadPlan m_Plan;
};

// What of a plan the tests compare: every module with its flags and tasks.
std::string describe(const DownloadPlan& plan)
{
    // One line stands for one module, as in "cpuplus:maps%4 v1->3 s1 [2 SOURCE > DESTINATION
    // 182/1/0 t0]": key, installed and offered version, status, then for each task its type,
    // paths, file size, number of checksums, check type and time limit. A device without modules
    // leaves no line, so its presence has to be tested separately.
    std::ostringstream out;
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
        {
            const ModuleUpdate& m = **it;
            out << device->first.toString() << ":" << m.toString() << " v" << m.getVersion() << "->"
                << m.getTargetVersion() << " s" << m.getUpdateStatus() << (m.isNew() ? " new" : "")
                << (m.isExclusive() ? " exclusive" : "");
            for (const UpdateTask& task : m.getTasks())
            {
                out << " [" << task.getType() << " " << task.getSource() << " > " << task.getDestination()
                    << " " << task.getCheckSumData().getFileSize() << "/"
                    << task.getCheckSumData().getNumberOfCheckSums() << "/"
                    << task.getCheckSumData().getCheckType() << " t" << task.getTimeOut() << "]";
            }
            out << "\n";
        }
    }
    return out.str();
}

// Everything below the unit's own folders and the media: names, kinds, modes, link targets, contents.
std::string unitTreeDigest()
{
    // Used in pairs, before and after a build or a failed copy. Entries come in the order the file
    // system gives them, without sorting, so equal digests need an unchanged order as well as
    // unchanged content.
    std::ostringstream out;
    for (const char* top : {"/orv", "/media", "/emmc"})
    {
        std::error_code error;
        // symlink_status looks at the link and not at its target, so a dangling link still counts
        // as present. A folder that does not exist adds nothing to the digest.
        if (!fs::exists(fs::symlink_status(top)))
        {
            continue;
        }
        // The iterator does not descend into linked folders, which keeps links that a case has
        // planted from pulling other trees into the digest. With the error argument a failing step
        // ends the walk of this folder instead of throwing.
        for (fs::recursive_directory_iterator it(top, error), end; it != end; it.increment(error))
        {
            const fs::file_status status = it->symlink_status();
            out << it->path().string() << " " << static_cast<int>(status.type()) << " "
                << static_cast<int>(status.permissions());
            if (fs::is_symlink(status))
            {
                out << " -> " << fs::read_symlink(it->path()).string();
            }
            else if (fs::is_regular_file(status))
            {
                // The content goes in as a hash, so a changed byte shows even when size, mode and
                // name stay the same.
                out << " " << toHex(sha1Of(TestFiles::read(it->path().string())));
            }
            out << "\n";
        }
    }
    return out.str();
}

class DownloadPlanBuilderTest : public ::testing::Test
{
protected:
    // The medium made here is one the builder accepts: its variant is that of the hardware facts,
    // and the key it is signed with lies on the unit under the root key's signature. Tests then
    // spoil or extend one thing at a time.
    DownloadPlanBuilderTest() : m_Facts(0, 1, 1), m_Medium(RELEASE, metainfoKey())
    {
        // Without the unit's own variant each build of this medium would end at "Wrong Variant",
        // before the part a test is about.
        m_Medium.common("Variant", variantId());
        m_Unit.metainfoKeyFile(metainfoKey(), rootKey());
        m_pCpu = addDevice("cpuplus");
    }

    std::string variantId() const { return m_Facts.getHandle().getVariantId(); }

    // The hardware version has to agree with the number in the section names: a device at 7 reads
    // sections such as front\nav\7\default\File and passes over those of version 1. The returned
    // pointer refers to the registered device, so installed modules and errors can be set
    // afterwards.
    SmartPtr<UnitDevice> addDevice(const std::string& name, uint32_t hwVersion = 1)
    {
        SmartPtr<UnitDevice> device(new UnitDevice(name));
        device->setHwVersion(hwVersion);
        m_Registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(device));
        return device;
    }

    // For tests that ask the builder itself, such as for its own version, without reading a
    // description. The root key is given as a function that yields exponent and modulus when it is
    // called.
    DownloadPlanBuilder makeBuilder()
    {
        return DownloadPlanBuilder(m_Registry, m_Components, m_Facts.getHandle(),
                                   [] {
                                       return TrustedKey{rootKey().exponent(), rootKey().modulus()};
                                   });
    }

    // Reads the folder as it lies on disk and writes nothing to it. Cases that have altered files
    // by hand must come through here, since the overload taking a medium builder would write the
    // files again.
    Outcome build(const std::string& folder, const DownloadPlan& current = DownloadPlan())
    {
        Outcome outcome;
        DownloadPlanBuilder builder(m_Registry, m_Components, m_Facts.getHandle(),
                                    [] {
                                        return TrustedKey{rootKey().exponent(), rootKey().modulus()};
                                    });
        try
        {
            // The 1 is the number of the medium, which the plan returns from getMedium.
            outcome.m_Plan = builder.generateDownloadPlan(1, folder, PELIX, current);
        }
        catch (const std::exception& e)
        {
            // A refusal becomes a text that table cases can compare; an empty text therefore means
            // that the plan was built.
            outcome.m_Error = e.what();
        }
        return outcome;
    }

    // Payloads and description are written first, so changes to the builder made up to this call
    // take effect.
    Outcome build(const MediumBuilder& medium, const DownloadPlan& current = DownloadPlan())
    {
        medium.write();
        return build(medium.getFolder(), current);
    }

    Outcome build() { return build(m_Medium); }

    // Type 0 takes the first module of that name, whatever its type, while a test with two modules
    // of one name gives the type. A missing device and a missing module both come back as None, so
    // a test that must tell them apart asks hasDevicePlan.
    static ModuleUpdate::Ptr find(const DownloadPlan& plan, const std::string& device,
                                  const std::string& name, uint32_t type = 0)
    {
        const DeviceIdentifier id(device, 0);
        const auto devicePlan = plan.findDevicePlan(id);
        if (devicePlan == plan.devicePlansEnd())
        {
            return ModuleUpdate::None;
        }
        const auto it = devicePlan->second.findModule(ModuleIdentifier(name, id, type));
        return it == devicePlan->second.modulesEnd() ? ModuleUpdate::None : *it;
    }

    // Declared first and therefore destroyed last: the folders go after the other members, and
    // they also go when the constructor of a later member throws.
    UnitCleaner m_Cleaner;
    HardwareFacts m_Facts;
    UnitTreeBuilder m_Unit;
    MediumBuilder m_Medium;
    GuardedDownloadDeviceList m_Registry;
    ComponentRegister m_Components;
    // The unit's device, at hardware version 1 and without installed modules until a test adds
    // some.
    SmartPtr<UnitDevice> m_pCpu;
};

TEST_F(DownloadPlanBuilderTest, StepsRunInOrderAndTheFirstFailureWins)
{
    const std::string tooOld =
        "Can't use Update Container. The current Software Download application is too old.";
    // A case breaks two steps at once, and the error that comes out shows which of them ran first.
    // Together they give the order: variant, required version, release name, then checksum and
    // size limit, both of these before the signature, and the module sections after it.
    const struct
    {
        const char* name;
        std::function<void(MediumBuilder&)> change;
        std::string error;
    } cases[] = {
        {"wrong variant before a missing release",
         [](MediumBuilder& m) { m.common("Variant", "00000").withoutCommon("Release"); }, "Wrong Variant"},
        {"required version before a missing release",
         [](MediumBuilder& m) { m.key("cpuplus", "RequiredVersionOfDM", "1").withoutCommon("Release"); },
         tooOld},
        {"missing release before a bad checksum",
         [](MediumBuilder& m)
         { m.withoutCommon("Release").common("MetafileChecksum", std::string(40, '0')); },
         MISSING_VALUE},
        {"size limit before the signature",
         [](MediumBuilder& m)
         {
             // 1073752065 is one byte more than 1 GiB and 10240 bytes together, the largest sum
             // CustomerUpdateSizeLimit accepts. The description is unsigned as well, so a builder
             // that checked the signature first would report that instead.
             m.unsignedDescription()
                 .section("mapupdate")
                 .section("personalpoi\\a\\1\\default\\File", {{"FileSize", "1073752065"}});
         },
         "Customer update exceeds size limit!"},
        {"checksum before the signature",
         [](MediumBuilder& m) { m.unsignedDescription().common("MetafileChecksum", std::string(40, '0')); },
         INVALID_CHECKSUM},
        {"signature before the module sections",
         [](MediumBuilder& m) { m.unsignedDescription().section("cpuplus\\x\\1\\default\\File"); },
         INVALID_SIGNATURE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A copy for the case, so that what it changes does not reach the next one.
        MediumBuilder medium(m_Medium);
        c.change(medium);
        EXPECT_EQ(c.error, build(medium).m_Error);
    }
    // The last build wrote the file, so it has to be removed, and the folder is then built
    // directly because a build of the medium would write it again.
    TestFiles::run("rm", {"-f", m_Medium.getMetaInfoPath()});
    EXPECT_EQ("Can not find metainfo2.txt", build(RELEASE).m_Error);
}

TEST_F(DownloadPlanBuilderTest, ADescriptionOfHalfAMebibyteIsReadOneByteMoreIsRefused)
{
    // The size of the description without any padding. The two runs add as many bytes as bring it
    // to the limit and to one byte above it.
    const size_t base = m_Medium.text().size();
    for (const size_t size :
         {size_t(metainfo::MAX_METAINFO_FILE_SIZE), size_t(metainfo::MAX_METAINFO_FILE_SIZE + 1)})
    {
        MediumBuilder medium(m_Medium);
        // Comment lines after the signature section are outside the signed part.
        std::string trailer;
        const size_t padding = size - base;
        // Full lines are 1000 bytes long: the comment mark, 998 letters and the line feed. The
        // loop stops while at most 1000 bytes remain, which the last line fills exactly. With 700
        // bytes left, that line has the mark, 698 letters and the line feed.
        while (trailer.size() + 1000 < padding)
        {
            trailer += "#" + std::string(998, 'x') + "\n";
        }
        trailer += "#" + std::string(padding - trailer.size() - 2, 'y') + "\n";
        medium.trailer(trailer);
        // Makes sure that the padding went into the text unchanged. Otherwise the case could pass
        // with a description that is not at the limit at all.
        ASSERT_EQ(size, medium.text().size());
        EXPECT_EQ(size == metainfo::MAX_METAINFO_FILE_SIZE ? "" : metainfo::TEXT_METAINFO_TOO_LARGE,
                  build(medium).m_Error);
    }
}

TEST_F(DownloadPlanBuilderTest, CommonSettingsGoToThePlan)
{
    {
        MediumBuilder medium(m_Medium);
        // Neither of the two removed keys is required: the build goes on with empty values and
        // leaves a line in the log for each. A missing Release, by contrast, ends the build, as
        // the step order test shows.
        medium.withoutCommon("MUVersion").withoutCommon("OrvBuildNumber").common("SkipSaveTrainName", "true");
        medium.common("EnableUserDefinedZURUMode", "true").common("UseSubDirs", "true");
        // Must exist before the build, whose messages it collects.
        LogCapture capture;
        const Outcome outcome = build(medium);
        ASSERT_EQ("", outcome.m_Error);
        EXPECT_EQ("TestRelease", outcome.m_Plan.getReleaseName());
        EXPECT_EQ("", outcome.m_Plan.getMuVersion());
        EXPECT_EQ("", outcome.m_Plan.getBuildNumber());
        EXPECT_TRUE(outcome.m_Plan.isSkipSaveTrainName());
        EXPECT_TRUE(outcome.m_Plan.isUserDefined());
        // Set by UseSubDirs, the one of these settings whose key has little in common with the
        // name of its getter.
        EXPECT_TRUE(outcome.m_Plan.isSequenceUpdate());
        EXPECT_FALSE(outcome.m_Plan.containsCustomerUpdate());
        EXPECT_EQ(1u, outcome.m_Plan.getMedium());
        EXPECT_EQ(32u, outcome.m_Plan.getSignature().size());
        // Forty characters, the same width as the MetafileChecksum that other cases overwrite with
        // forty zeros.
        EXPECT_EQ(40u, outcome.m_Plan.getCrc().size());
        EXPECT_TRUE(capture->contains("missing value in metainfo2.txt: MUVersion"));
        EXPECT_TRUE(capture->contains("missing value in metainfo2.txt: OrvBuildNumber"));
    }
    const struct
    {
        const char* value; // nullptr: no key
        // The number is read from the front of the value: "2x" gives 2 and " 4" gives 4. A value
        // without leading digits, an empty one and a missing key fall back to 1 and do not refuse
        // the release, unlike a bad Version in a module section.
        int devices;
    } parallel[] = {{"3", 3}, {"abc", 1}, {"", 1}, {nullptr, 1}, {"2x", 2}, {" 4", 4}};
    for (const auto& c : parallel)
    {
        SCOPED_TRACE(c.value != nullptr ? c.value : "no key");
        MediumBuilder medium(m_Medium);
        if (c.value != nullptr)
        {
            medium.common("MaxParallelDevices", c.value);
        }
        const Outcome outcome = build(medium);
        ASSERT_EQ("", outcome.m_Error);
        EXPECT_EQ(c.devices, outcome.m_Plan.getMaxParallelDevices());
    }
    const struct
    {
        const char* value;
        // The value is split at commas, and an empty item ends the list, so "main,,cpu" yields
        // main and drops cpu. Blanks are kept: " cpu" is another name than "cpu".
        std::vector<std::string> devices;
    } exclusive[] = {{"main,cpu", {"main", "cpu"}}, {"main,,cpu", {"main"}}, {"main, cpu", {"main", " cpu"}}};
    for (const auto& c : exclusive)
    {
        SCOPED_TRACE(c.value);
        MediumBuilder medium(m_Medium);
        medium.common("ExclusiveUpdate", c.value);
        LogCapture capture;
        ASSERT_EQ("", build(medium).m_Error);
        std::vector<std::string> added;
        // The list is observed through the log, where the builder writes one line for each device
        // it takes in. Cutting off the prefix leaves the bare name, with a leading blank if there
        // was one.
        const std::string prefix = "Add device to list of exclusive updates: ";
        for (const std::string& message : capture->getMessages())
        {
            if (message.compare(0, prefix.size(), prefix) == 0)
            {
                added.push_back(message.substr(prefix.size()));
            }
        }
        EXPECT_EQ(c.devices, added);
    }
    // An exclusive device's modules say so.
    MediumBuilder medium(m_Medium);
    medium.common("ExclusiveUpdate", "cpuplus");
    medium.fileModule("cpuplus", "hmi", 1, "/orv/data/hmi.bin", "x");
    // The flag reaches the module through its device: the module's own section says nothing about
    // it.
    const Outcome outcome = build(medium);
    ASSERT_EQ("", outcome.m_Error);
    EXPECT_TRUE(find(outcome.m_Plan, "cpuplus", "hmi")->isExclusive());
}

TEST_F(DownloadPlanBuilderTest, CustomerUpdatesAndTheMediumPath)
{
    MediumBuilder medium(m_Medium);
    // The bare section is enough to mark the plan as a customer update; it needs no module
    // sections below it.
    medium.section("mapupdate", {{"Version", "1"}});
    const Outcome outcome = build(medium);
    ASSERT_EQ("", outcome.m_Error);
    EXPECT_TRUE(outcome.m_Plan.containsCustomerUpdate());
    EXPECT_EQ("/media/usb0", outcome.m_Plan.getMediumPath());

    const struct
    {
        const char* folder;
        // The medium path is the mount folder directly below /media, and it is known when the
        // release lies in a folder below that. A release in the mount folder itself, or outside
        // /media, leaves the path empty.
        const char* mediumPath;
    } paths[] = {{"/media/usb0", ""}, {"/orv/data/release", ""}, {"/media/usb0/a/b", "/media/usb0"}};
    for (const auto& c : paths)
    {
        SCOPED_TRACE(c.folder);
        // A new builder for the folder, signed with the same key. It knows nothing of the
        // fixture's settings, so the variant has to be set again.
        MediumBuilder other(c.folder, metainfoKey());
        other.common("Variant", variantId());
        const Outcome result = build(other);
        ASSERT_EQ("", result.m_Error);
        EXPECT_EQ(c.mediumPath, result.m_Plan.getMediumPath());
    }
}

TEST_F(DownloadPlanBuilderTest, SectionTypesComeInOrderAndLaterOnesOfTheSameClassUpdateTheModule)
{
    // "dual" has an Application and a File section: one module (class 2), the File's tasks win.
    m_Medium.imageModule("cpuplus", "dual", 1, "Application", "0x100", "image", 4);
    m_Medium.fileModule("cpuplus", "dual", 1, "/orv/data/dual", "file", 6);
    // Boot loader and application of one name are two modules.
    m_Medium.imageModule("cpuplus", "boot", 1, "Application", "0x200", "a", 1);
    // Type 1 is a class of its own, so this does not update the Application module boot but adds a
    // second module beside it.
    m_Medium.imageModule("cpuplus", "boot", 1, "Bootloader", "0x300", "b", 2);
    // Another hardware version and an unregistered device are never read.
    m_Medium.fileModule("cpuplus", "hw2", 2, "/orv/data/hw2", "x");
    // The device's name is not in the registry, so the section must leave neither a module nor an
    // empty device plan.
    m_Medium.fileModule("nodevice", "lost", 1, "/orv/data/lost", "x");
    m_Medium.section("front#2\\frontonly\\1\\default\\File", {{"Version", "1"}});
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const ModuleUpdate::Ptr dual = find(outcome.m_Plan, "cpuplus", "dual");
    ASSERT_TRUE(dual);
    // Type, version and tasks come from the File section, read after the Application section. A
    // single task shows that the later section replaces the tasks of the earlier one and does not
    // append to them.
    EXPECT_EQ(3u, dual->getModuleType());
    EXPECT_EQ(6u, dual->getTargetVersion());
    ASSERT_EQ(1u, dual->getTasks().size());
    EXPECT_EQ(1, dual->getTasks()[0].getType());
    // A relative source is placed in a folder made of the section's name: device, module, hardware
    // version and variant part, without the section type.
    EXPECT_EQ(std::string(RELEASE) + "/cpuplus/dual/1/default/payload.bin", dual->getTasks()[0].getSource());
    EXPECT_TRUE(find(outcome.m_Plan, "cpuplus", "boot", 1));
    EXPECT_TRUE(find(outcome.m_Plan, "cpuplus", "boot", 2));
    // Version 2 was given to the Bootloader section, so this shows that the two modules named boot
    // did not mix their values.
    EXPECT_EQ(2u, find(outcome.m_Plan, "cpuplus", "boot", 1)->getTargetVersion());
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "hw2"));
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "lost"));
    EXPECT_FALSE(outcome.m_Plan.hasDevicePlan(DeviceIdentifier("nodevice", 0)));
}

TEST_F(DownloadPlanBuilderTest, ModuleNamesAreTriedForEveryDeviceInItsOwnHardwareVersionAndSpelling)
{
    const SmartPtr<UnitDevice> front = addDevice("front", 7);
    // Installed at version 2, the same version the medium offers below, so the module must come
    // out unselected.
    front->install("nav", 2, 2);
    m_pCpu->install("maps", 2, 1);
    m_Medium.fileModule("cpuplus", "shared", 1, "/orv/data/a", "a");
    // The destination is left empty. On a device that is not the unit itself that is allowed, and
    // the task gets the default destination.
    m_Medium.imageModule("front", "shared", 7, "Application", "", "fw");
    // The unit spells "nav" in two cases: one module, in the spelling of its first section.
    m_Medium.fileModule("cpuplus", "Nav", 1, "/orv/data/nav", "n");
    // This section comes later on the medium than the File section, yet Application is read first,
    // so the module is called NAV. The File section then finds it without regard to case and makes
    // it type 3.
    m_Medium.imageModule("cpuplus", "NAV", 1, "Application", "0x1", "n", 3);
    // The front panel's own section and installed module say "nav", offered as installed.
    m_Medium.section(MediumBuilder::sectionName("front", "nav", 7, "File"),
                     {{"Version", "2"}, {"Source", "x"}, {"FileSize", "0"}});
    // An installed module keeps its name when its section spells it otherwise.
    m_Medium.imageModule("cpuplus", "MAPS", 1, "Application", "0x2", "m", 2);
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const ModuleUpdate::Ptr shared = find(outcome.m_Plan, "front", "shared");
    ASSERT_TRUE(shared);
    EXPECT_EQ("Default#Application", shared->getTasks().back().getDestination());
    // The index is that of the device's own section. Sections of the same module name on cpuplus
    // carry 1, so a 7 shows that the right one was read.
    EXPECT_EQ(7u, shared->getHardwareIndex());

    ASSERT_TRUE(find(outcome.m_Plan, "cpuplus", "NAV"));
    EXPECT_EQ(3u, find(outcome.m_Plan, "cpuplus", "NAV")->getModuleType());
    // Lookups in a plan regard case, so these two show that the module was not added again in one
    // of the other spellings.
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "Nav"));
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "nav"));

    // The unit's spelling of the name must not leak into the front panel's plan, although the name
    // is tried for both devices.
    EXPECT_FALSE(find(outcome.m_Plan, "front", "NAV"));
    const ModuleUpdate::Ptr nav = find(outcome.m_Plan, "front", "nav");
    ASSERT_TRUE(nav);
    EXPECT_FALSE(nav->isNew());
    EXPECT_EQ(2u, nav->getVersion());
    // Offered and installed version are equal, so there is nothing to do and the module is not
    // selected. Compare maps below, offered as 2 over 1 and selected.
    EXPECT_EQ(2u, nav->getTargetVersion());
    EXPECT_FALSE(nav->isSelected());

    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "MAPS"));
    const ModuleUpdate::Ptr maps = find(outcome.m_Plan, "cpuplus", "maps");
    ASSERT_TRUE(maps);
    EXPECT_FALSE(maps->isNew());
    EXPECT_EQ(2u, maps->getTargetVersion());
    EXPECT_TRUE(maps->isSelected());
    // The plan reads back from its file.
    TestFiles::makeFolders("/orv/data");
    outcome.m_Plan.writeToFile("/orv/data/plan.txt", m_Facts.getHandle());
    // Compares what describe prints: module keys, versions, status, flags and tasks. The plan's
    // common settings are not part of it.
    EXPECT_EQ(describe(outcome.m_Plan), describe(DownloadPlan::readFromFile("/orv/data/plan.txt")));
}

TEST_F(DownloadPlanBuilderTest, KeysOfModuleSections)
{
    addDevice("front");
    addDevice("cpu");
    // With InfoFile installed as type 3 on this device but not on front, the same section leads to
    // two different results below.
    m_pCpu->install("InfoFile", 3, 1);
    const std::string sum = toHex(sha1Of("x"));
    // An empty item ends a list, so /orv/data/b after the two semicolons is not taken. Further
    // lists are numbered from Entry2, and Entry1 is not read. What remains is a, c and d; the
    // semicolon at the end of Entry2 adds no empty path.
    m_Medium.section("cpuplus\\del\\1\\default\\DeleteFiles", {{"Entry", "/orv/data/a;;/orv/data/b"},
                                                               {"Entry1", "/never"},
                                                               {"Entry2", "/orv/data/c;/orv/data/d;"}});
    // Checksums are numbered without a gap, starting with CheckSum and then CheckSum1. Here
    // CheckSum2 is missing, so CheckSum3 is not reached and two are counted.
    m_Medium.section("cpuplus\\sums\\1\\default\\File", {{"Version", "1"},
                                                         {"Source", "s"},
                                                         {"FileSize", "1"},
                                                         {"CheckSum", sum},
                                                         {"CheckSum1", sum},
                                                         {"CheckSum3", sum},
                                                         {"CheckType", "CheckWrittenData"},
                                                         {"CheckPoint", "10"}});
    // The gap comes directly after the first checksum, so one is counted. Unlike the lists of a
    // delete section, the numbering does not jump from the bare key to 2.
    m_Medium.section(
        "cpuplus\\nosum\\1\\default\\File",
        {{"Version", "1"}, {"Source", "s"}, {"FileSize", "1"}, {"CheckSum", sum}, {"CheckSum2", sum}});
    // The two paths have to exist on the unit before the build, because the kind of delete task is
    // chosen by what is found there: type 4 for the folder, type 3 for the file and for a path
    // that does not exist.
    m_Unit.file("/orv/data/folder/f", "x");
    m_Unit.file("/orv/data/file", "x");
    m_Medium.section("cpuplus\\pre\\1\\default\\Application",
                     {{"Version", "1"},
                      {"FileName", "i"},
                      {"FileSize", "1"},
                      {"Destination", "0x10"},
                      {"DeleteFilesBeforeCopy", "/orv/data/folder;/orv/data/file;/orv/data/none"}});
    m_Medium.section(
        "cpuplus\\target\\1\\default\\File",
        {{"Version", "9"}, {"Source", "t.bin"}, {"FileSize", "1"}, {"Destination", "/orv/data/t"}});
    // The linked section gives nothing of its own: version, source and destination are taken from
    // the target, and the source stays in the target's folder. The link may be written with or
    // without brackets.
    m_Medium.section("cpuplus\\linked\\1\\default\\File", {{"Link", "[cpuplus\\target\\1\\default\\File]"}});
    m_Medium.section("cpuplus\\linked2\\1\\default\\File", {{"Link", "cpuplus\\target\\1\\default\\File"}});
    m_Medium.section("cpuplus\\InfoFile\\1\\default\\File",
                     {{"Version", "2"}, {"Source", "i"}, {"FileSize", "1"}, {"Destination", "/orv/data/i"}});
    m_Medium.section("front\\InfoFile\\1\\default\\File",
                     {{"Version", "2"}, {"Source", "i"}, {"FileSize", "1"}, {"Destination", "/orv/data/i"}});
    // The same module name goes to cpu and to front to show that the part from the underscore on
    // is cut for one and kept for the other.
    m_Medium.section("cpu\\app_v2\\1\\default\\File",
                     {{"Version", "2"}, {"Source", "i"}, {"FileSize", "1"}, {"Destination", "/orv/data/i"}});
    m_Medium.section("front\\app_v2\\1\\default\\File",
                     {{"Version", "2"}, {"Source", "i"}, {"FileSize", "1"}, {"Destination", "/orv/data/i"}});
    // Set for the whole description. The module pre, which names no check type, comes out with
    // skip, while sums keeps the CheckWrittenData it asks for.
    m_Medium.common("SkipChecksum", "true");
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const DownloadPlan& plan = outcome.m_Plan;

    std::vector<std::string> entries;
    for (const UpdateTask& task : find(plan, "cpuplus", "del")->getTasks())
    {
        entries.push_back(std::to_string(task.getType()) + " " + task.getDestination());
    }
    // Type 3 is the deletion of a file. The order of the tasks follows the order of the lists and
    // of the paths in them.
    EXPECT_EQ((std::vector<std::string>{"3 /orv/data/a", "3 /orv/data/c", "3 /orv/data/d"}), entries);
    EXPECT_EQ(5u, find(plan, "cpuplus", "del")->getModuleType());

    const CheckSumData sums = find(plan, "cpuplus", "sums")->getTasks()[0].getCheckSumData();
    EXPECT_EQ(2u, sums.getNumberOfCheckSums());
    EXPECT_TRUE(sums.isCheckWrittenData());
    EXPECT_EQ(10u, sums.getCheckPoint());
    EXPECT_EQ(1u, find(plan, "cpuplus", "nosum")->getTasks()[0].getCheckSumData().getNumberOfCheckSums());

    std::vector<std::string> pre;
    for (const UpdateTask& task : find(plan, "cpuplus", "pre")->getTasks())
    {
        pre.push_back(std::to_string(task.getType()) + " " + task.getDestination());
    }
    // The deletions come before the copy and in the order of the list. The copy of the image has
    // to stay last, or its result could be deleted again.
    EXPECT_EQ(
        (std::vector<std::string>{"4 /orv/data/folder", "3 /orv/data/file", "3 /orv/data/none", "0 0x10"}),
        pre);
    EXPECT_EQ(CheckSumData::skip,
              find(plan, "cpuplus", "pre")->getTasks().back().getCheckSumData().getCheckType());

    for (const char* name : {"linked", "linked2"})
    {
        SCOPED_TRACE(name);
        const ModuleUpdate::Ptr linked = find(plan, "cpuplus", name);
        ASSERT_TRUE(linked);
        EXPECT_EQ(9u, linked->getTargetVersion());
        // The folder is that of target, not of linked, so a link shares one payload and does not
        // need a second copy on the medium.
        EXPECT_EQ(std::string(RELEASE) + "/cpuplus/target/1/default/t.bin", linked->getCopySource());
        EXPECT_EQ("/orv/data/t", linked->getCopyDestination());
    }

    // A new InfoFile is not selectable; one already installed is updated as a file.
    EXPECT_EQ(5u, find(plan, "front", "InfoFile")->getModuleType());
    // Status 4 is neither 1, selected, nor 2, not selected but selectable, so it stays 4 when a
    // plan is selected as a whole.
    EXPECT_EQ(4, find(plan, "front", "InfoFile")->getUpdateStatus());
    EXPECT_EQ(3u, find(plan, "cpuplus", "InfoFile")->getModuleType());
    EXPECT_FALSE(find(plan, "cpuplus", "InfoFile")->isNew());
    EXPECT_EQ(1u, find(plan, "cpuplus", "InfoFile")->getVersion());
    EXPECT_EQ(2u, find(plan, "cpuplus", "InfoFile")->getTargetVersion());

    // Module names of the unit itself are cut before an underscore.
    EXPECT_TRUE(find(plan, "cpu", "app"));
    EXPECT_TRUE(find(plan, "front", "app_v2"));
}

TEST_F(DownloadPlanBuilderTest, RefusedModuleSections)
{
    addDevice("main");
    const struct
    {
        // The name labels the case in a failure; section and keys are the one thing added to an
        // otherwise good medium.
        const char* name;
        std::string section;
        MediumBuilder::Keys keys;
        std::string error;
    } cases[] = {
        {"flash without destination on the unit",
         "main\\m\\1\\default\\Application",
         {{"Version", "1"}, {"FileSize", "1"}},
         "No Flash Destination in main\\m\\1\\default\\Application"},
        // What is installed there would be removed by a later copy as the leftover of a cut one.
        {"a file installed at a staged name",
         "cpuplus\\m\\1\\default\\File",
         {{"Version", "1"}, {"FileSize", "1"}, {"Destination", "/orv/data/.\"x\".staged-0"}},
         "Destination /orv/data/.\"x\".staged-0 of cpuplus\\m\\1\\default\\File has the form of a "
         "staged copy"},
        {"a folder installed below a staged name",
         "cpuplus\\m\\1\\default\\Dir",
         {{"Version", "1"}, {"FileSize", "1"}, {"Destination", "/orv/.\"x\".staged-3/data"}},
         "Destination /orv/.\"x\".staged-3/data of cpuplus\\m\\1\\default\\Dir has the form of a "
         "staged copy"},
        {"an application installed at a staged name",
         "cpuplus\\m\\1\\default\\Application",
         {{"Version", "1"}, {"FileSize", "1"}, {"Destination", "/orv/.\"app\".staged-0"}},
         "Destination /orv/.\"app\".staged-0 of cpuplus\\m\\1\\default\\Application has the form of "
         "a staged copy"},
        {"no version", "cpuplus\\m\\1\\default\\File", {{"FileSize", "1"}}, MISSING_VALUE},
        {"no file size", "cpuplus\\m\\1\\default\\Dir", {{"Version", "1"}}, MISSING_VALUE},
        {"version no number",
         "cpuplus\\m\\1\\default\\File",
         {{"Version", "x"}, {"FileSize", "1"}},
         "Invalid number value"},
        {"size no number",
         "cpuplus\\m\\1\\default\\File",
         {{"Version", "1"}, {"FileSize", "-1"}},
         "Invalid number value"},
        {"link to nothing",
         "cpuplus\\m\\1\\default\\File",
         {{"Link", "[nothing]"}},
         "Parse error, metafile is corrupt - invalid link"},
        {"link to a section without backslash",
         "cpuplus\\m\\1\\default\\File",
         {{"Link", "other"}},
         "Parse error, metafile is corrupt - invalid section name"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MediumBuilder medium(m_Medium);
        // Complete enough to be a link target. The case that links to it therefore fails because
        // the name has no backslash, and not because the section or one of its keys is missing.
        medium.section("other", {{"Version", "1"}, {"FileSize", "1"}, {"Source", "x"}});
        medium.section(c.section, c.keys);
        // The number cases belong here too: "-1" is refused as a number and must not wrap round to
        // a huge file size.
        EXPECT_EQ(c.error, build(medium).m_Error);
    }
    // A module section of another variant is left out; a delete section without entries has no tasks.
    MediumBuilder medium(m_Medium);
    // The section has no FileSize, which would normally refuse the release. That the build
    // succeeds shows that the variant is looked at before the other keys.
    medium.section("cpuplus\\other\\1\\default\\File", {{"Variant", "00000"}, {"Version", "1"}});
    medium.section("cpuplus\\none\\1\\default\\DeleteDirs", {});
    const Outcome outcome = build(medium);
    ASSERT_EQ("", outcome.m_Error);
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "other"));
    // The module has to be in the plan although it has nothing to do, so existence and empty task
    // list are tested one after the other.
    ASSERT_TRUE(find(outcome.m_Plan, "cpuplus", "none"));
    EXPECT_TRUE(find(outcome.m_Plan, "cpuplus", "none")->getTasks().empty());
}

// The run begins by saving its plan: what the plan file cannot hold is refused when the plan
// is built, with the file's reason, and a plan that was built is always written.
TEST_F(DownloadPlanBuilderTest, AReleaseWhosePlanTheFileCannotHoldIsRefused)
{
    // The plan's text stands in front of the reason, and the reason names the key and the value as
    // they would have gone into the file.
    const std::string refused = DownloadPlan::TEXT_NOT_WRITABLE;
    const struct
    {
        const char* name;
        std::function<void(MediumBuilder&)> change;
        std::string error; // "" when the plan is built
    } cases[] = {
        {"comment mark in a module section's name",
         [](MediumBuilder& m) { m.fileModule("cpuplus", "na#v", 1, "/orv/data/nav", "n"); },
         refused + "Value of key Source cannot be written: " + RELEASE +
             "/cpuplus/na#v/1/default/payload.bin"},
        // The description's values are quoted.
        {"quoted value with a blank at its end",
         [](MediumBuilder& m)
         {
             // A value may contain blanks but must not begin or end with one. In quotes such a
             // value reaches the plan unchanged, so the refusal has to come from the check of the
             // plan and not from the reading of the description.
             m.section("cpuplus\\m\\1\\default\\File",
                       {{"Version", "1"}, {"Source", "s"}, {"FileSize", "1"}, {"Destination", "/orv/m "}});
         },
         refused + "Value of key Destination cannot be written: /orv/m "},
        {"quoted release name with a blank in front",
         [](MediumBuilder& m) { m.common("Release", " TestRelease"); },
         refused + "Value of key ReleaseName cannot be written:  TestRelease"},
        {"a blank inside a quoted value",
         [](MediumBuilder& m)
         {
             m.section("cpuplus\\m\\1\\default\\File",
                       {{"Version", "1"}, {"Source", "s"}, {"FileSize", "1"}, {"Destination", "/orv/a b"}});
         },
         ""},
    };
    // Needed by the case that is built and written; the refused ones do not get as far as writing.
    TestFiles::makeFolders("/orv/data");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MediumBuilder medium(m_Medium);
        c.change(medium);
        const Outcome outcome = build(medium);
        EXPECT_EQ(c.error, outcome.m_Error);
        if (outcome.m_Error.empty())
        {
            // Building without an error is not enough: the case shows that the file takes the
            // value and gives the same modules back.
            outcome.m_Plan.writeToFile("/orv/data/plan.txt", m_Facts.getHandle());
            EXPECT_EQ(describe(outcome.m_Plan), describe(DownloadPlan::readFromFile("/orv/data/plan.txt")));
        }
    }
}

TEST_F(DownloadPlanBuilderTest, ScriptsOfTheDeviceSection)
{
    // The false makes it the script that runs before the update. The helper sets the file and its
    // keys, of which the next line takes the time limit away again.
    m_Medium.script("cpuplus", false, "pre.sh", "#!/bin/sh\necho pre\n");
    m_Medium.withoutKey("cpuplus", "scriptPreMaxTime");
    // The named file is not on the medium. Planning accepts this as long as a checksum is given,
    // and records the file size as 0.
    m_Medium.key("cpuplus", "scriptPost", "missing.sh")
        .key("cpuplus", "scriptPostChecksum", std::string(40, 'a'));
    m_Medium.key("cpuplus", "scriptPostMaxTime", "30");
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const ModuleUpdate::Ptr pre = find(outcome.m_Plan, "cpuplus", "PreScript");
    ASSERT_TRUE(pre);
    EXPECT_EQ(7u, pre->getModuleType());
    ASSERT_EQ(1u, pre->getTasks().size());
    const UpdateTask task = pre->getTasks()[0];
    EXPECT_EQ(8, task.getType());
    // Without scriptPreMaxTime the time limit is 0, and the release is still accepted.
    EXPECT_EQ(0u, task.getTimeOut());
    EXPECT_EQ(std::string(RELEASE) + "/pre.sh", task.getSource());
    // The first line of the script has 10 bytes and the second 9, line feeds included, which makes
    // 19. The size is read from the file, as the description was given none.
    EXPECT_EQ(19u, task.getCheckSumData().getFileSize());
    EXPECT_EQ(1u, task.getCheckSumData().getNumberOfCheckSums());
    const ModuleUpdate::Ptr post = find(outcome.m_Plan, "cpuplus", "PostScript");
    ASSERT_TRUE(post);
    EXPECT_EQ(8u, post->getModuleType());
    EXPECT_EQ(9, post->getTasks()[0].getType());
    EXPECT_EQ(30u, post->getTasks()[0].getTimeOut());
    EXPECT_EQ(0u, post->getTasks()[0].getCheckSumData().getFileSize());

    const struct
    {
        const char* name;
        // The third case gives a checksum although it is about the time limit; without one it
        // could end at the missing checksum instead.
        MediumBuilder::Keys keys;
        std::string error;
    } cases[] = {
        {"post without checksum", {{"scriptPost", "p.sh"}}, "No checksum for postscript"},
        {"pre without checksum", {{"scriptPre", "p.sh"}}, "No checksum for prescript"},
        {"time no number",
         {{"scriptPre", "p.sh"}, {"scriptPreMaxTime", "x"}, {"scriptPreChecksum", "0"}},
         "Invalid number value"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The device section is found whatever the case of its name.
        MediumBuilder medium(RELEASE, metainfoKey());
        medium.common("Variant", variantId());
        for (const auto& key : c.keys)
        {
            medium.key("CPUPLUS", key.first, key.second);
        }
        EXPECT_EQ(c.error, build(medium).m_Error);
    }
}

TEST_F(DownloadPlanBuilderTest, TheServiceVersionAndTheVersionADeviceSectionRequires)
{
    // KARVEX_PROGRAM must be a program whose version section holds KARVEX_VERSION. The numbers
    // below are derived from it, so the test does not depend on one particular version.
    const uint32_t own = metainfo::parseVersionNumber(KARVEX_VERSION);
    // The version section of a real program of this build.
    TestFiles::run("mkdir", {"-p", "/orv/bin/swdownload"});
    TestFiles::run("cp", {KARVEX_PROGRAM, DownloadPlanBuilder::PROGRAM_FILE});
    EXPECT_EQ(own, makeBuilder().getMyVersion());
    const struct
    {
        const char* name;
        std::string section;
        std::string required;
        // A description may require at most the version of the running service: own is accepted,
        // own + 1 is not. The requirement counts in the section of the device cpuplus, while the
        // same key in common, in a module section or under front is ignored.
        bool accepted;
    } cases[] = {
        {"equal", "cpuplus", std::to_string(own), true},
        {"one more", "cpuplus", std::to_string(own + 1), false},
        {"in common", "common", std::to_string(own + 1), true},
        {"in a module section", "cpuplus\\m\\1\\default\\DeleteFiles", std::to_string(own + 1), true},
        {"device of another name", "front", std::to_string(own + 1), true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MediumBuilder medium(m_Medium);
        medium.key(c.section, "RequiredVersionOfDM", c.required);
        EXPECT_EQ(c.accepted
                      ? ""
                      : "Can't use Update Container. The current Software Download application is too old.",
                  build(medium).m_Error);
    }

    // A program without the section, and none at all, tell no version.
    m_Unit.elfFile(DownloadPlanBuilder::PROGRAM_FILE, {{".other", "1"}});
    EXPECT_EQ(0u, makeBuilder().getMyVersion());
    TestFiles::run("rm", {"-f", DownloadPlanBuilder::PROGRAM_FILE});
    EXPECT_EQ(0u, makeBuilder().getMyVersion());
    MediumBuilder medium(m_Medium);
    // With an own version of 0 even a requirement of 1 is too high. A unit whose version cannot be
    // told therefore refuses a release that names a requirement and accepts one that names none.
    medium.key("cpuplus", "RequiredVersionOfDM", "1");
    EXPECT_NE("", build(medium).m_Error);

    // With "/emmc" the unit's emergency module tells it, whatever the program says.
    TestFiles::run("mkdir", {"-p", "/emmc"});
    TestFiles::run("cp", {KARVEX_PROGRAM, DownloadPlanBuilder::PROGRAM_FILE});
    // The program file is back and would give a version, but it is not asked any more. No
    // emergency module is installed yet, so the answer is 0.
    EXPECT_EQ(0u, makeBuilder().getMyVersion());
    m_pCpu->install("emergency", 2, 4711);
    EXPECT_EQ(4711u, makeBuilder().getMyVersion());
    m_pCpu->m_VersionsError = "bus down";
    // A device that fails to tell its modules gives 0 as well; the exception does not leave
    // getMyVersion.
    EXPECT_EQ(0u, makeBuilder().getMyVersion());
}

TEST_F(DownloadPlanBuilderTest, CustomerUpdateSizeLimit)
{
    // The limit is this number plus 10240, that is 1073752064 bytes. The first two cases stand
    // exactly on it and one byte above it.
    const uint64_t gib = 1073741824;
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, uint64_t>> sizes; // hardware component, FileSize
        // Sizes are summed for each hardware version. In the third case version 1 has gib + 10240
        // and just fits, and version 2 has gib, although together they are far above the limit. In
        // the fourth, UINT64_MAX + 2 would wrap to 1 in 64 bits and pass, so the sum must be
        // guarded against overflow.
        bool exceeds;
    } cases[] = {
        {"at the limit", {{"1", gib}, {"1", 10240}}, false},
        {"one byte more", {{"1", gib + 1}, {"1", 10240}}, true},
        {"apart per hardware version", {{"1", gib}, {"2", gib}, {"1", 10240}}, false},
        {"sums that would wrap", {{"1", UINT64_MAX}, {"1", 2}}, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MediumBuilder medium(m_Medium);
        medium.section("personalpoi", {{"Version", "1"}});
        // Numbers the modules, since a description with the same section twice is refused before
        // any size is summed.
        int n = 0;
        for (const auto& size : c.sizes)
        {
            medium.section("personalpoi\\m" + std::to_string(n++) + "\\" + size.first + "\\default\\File",
                           {{"FileSize", std::to_string(size.second)}});
        }
        EXPECT_EQ(c.exceeds ? "Customer update exceeds size limit!" : "", build(medium).m_Error);
    }
    MediumBuilder medium(m_Medium);
    medium.section("personalpoi").section("personalpoi\\m\\1\\default\\File", {{"Version", "1"}});
    // The text is that of std::map::at in the GNU standard library, thrown for the missing
    // FileSize. Built with another standard library, the test would see other words.
    EXPECT_EQ("map::at", build(medium).m_Error);
}

TEST_F(DownloadPlanBuilderTest, TheToolsModuleGoesToTheUnitOnly)
{
    // This device can take a tools module just as cpuplus can, so an empty list at the end shows
    // that the choice is made by the device and not by its ability.
    const SmartPtr<UnitDevice> main = addDevice("main");
    m_Medium.fileModule("cpuplus", "tools", 1, "/orv/data/tools", "t", 3);
    m_Medium.fileModule("main", "tools", 1, "/orv/data/tools", "t", 3);
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    // The module is handed over during the build and kept out of the plan, so it is not offered or
    // updated like the others.
    EXPECT_FALSE(find(outcome.m_Plan, "cpuplus", "tools"));
    ASSERT_EQ(1u, m_pCpu->m_Tools.size());
    EXPECT_EQ(3u, m_pCpu->m_Tools[0].getTargetVersion());
    // The module is handed over with its tasks and target version filled in, not as a bare name.
    EXPECT_EQ(1u, m_pCpu->m_Tools[0].getTasks().size());
    EXPECT_TRUE(find(outcome.m_Plan, "main", "tools"));
    EXPECT_TRUE(main->m_Tools.empty());
}

TEST_F(DownloadPlanBuilderTest, RequiredComponents)
{
    // Two components are known: one in the required version, and one in an older version whose
    // source, oldbase, is installed below and so appears in the plan.
    m_Components.registerComponent(
        ComponentRegister::ComponentPtr(new TestComponent("libinstalled", "1.2", "cpuplus", "base")));
    m_Components.registerComponent(
        ComponentRegister::ComponentPtr(new TestComponent("libold", "1.0", "cpuplus", "oldbase")));
    m_pCpu->install("oldbase", 2, 1);
    // Adds a module that would be selected on its own and gives its section a requirement. An
    // empty version leaves RequiredVersion out, since an empty value would not be the same as no
    // key.
    const auto requiring =
        [&](const std::string& module, const std::string& component, const std::string& version)
    {
        const std::string section = m_Medium.fileModule("cpuplus", module, 1, "/orv/data/" + module, "x", 5);
        m_Medium.key(section, "RequiredComponent", component);
        if (!version.empty())
        {
            m_Medium.key(section, "RequiredVersion", version);
        }
    };
    requiring("plain", "libinstalled", "1.2");
    requiring("needsold", "libold", "2.0");
    requiring("needsnothing", "libnowhere", "");
    m_Medium.fileModule("cpuplus", "free", 1, "/orv/data/free", "x", 5);
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const DownloadPlan& plan = outcome.m_Plan;
    EXPECT_TRUE(find(plan, "cpuplus", "plain")->isSelected());
    // None is a fixed marker for "no dependency", compared as a pointer. The requirement is met by
    // what is installed, so nothing has to be pointed to.
    EXPECT_EQ(ModuleUpdate::None, find(plan, "cpuplus", "plain")->getDependency());
    EXPECT_FALSE(find(plan, "cpuplus", "needsold")->isSelected());
    // libold is known as 1.0, and 2.0 is required. The module is left unselected and refers to the
    // plan's own entry of oldbase, the same object and not a copy, so a change of that entry is
    // seen through both.
    EXPECT_EQ(find(plan, "cpuplus", "oldbase"), find(plan, "cpuplus", "needsold")->getDependency());
    EXPECT_TRUE(find(plan, "cpuplus", "needsnothing")->isSelected());
    // No component of this name is registered, so there is no module to point to and the marker
    // NotPresent is set. The module stays selected all the same; the lack shows in
    // areRequirementsFulfilled.
    EXPECT_EQ(ModuleUpdate::NotPresent, find(plan, "cpuplus", "needsnothing")->getDependency());
    EXPECT_EQ(ModuleUpdate::None, find(plan, "cpuplus", "free")->getDependency());
    EXPECT_FALSE(plan.areRequirementsFulfilled());
}

TEST_F(DownloadPlanBuilderTest, ThePlanOfTheInstalledModules)
{
    const SmartPtr<UnitDevice> broken = addDevice("broken");
    broken->m_VersionsError = "no answer";
    // Same name and type twice. The first one stays, with version 3, and the second is dropped
    // with a line in the log.
    m_pCpu->install("app", 2, 3);
    m_pCpu->install("app", 2, 4);
    m_pCpu->install("lib", 3, 7);
    DownloadPlan current;
    current.setReleaseName("Before");
    DeviceDownloadPlan cpu(DeviceIdentifier("cpuplus", 0));
    // The old plan knows lib as installed at 7 and offered at 9. The target has to be carried into
    // the new plan, while app, unknown to it, gets its installed version as target.
    ModuleUpdate known(ModuleIdentifier("lib", DeviceIdentifier("cpuplus", 0), 1, 7, 3));
    known.setTargetVersion(9);
    cpu.addModule(known);
    current.addDevicePlan(cpu);
    LogCapture capture;
    const DownloadPlan plan = makeBuilder().generateEmptyDownloadPlan(current);
    EXPECT_EQ("Before", plan.getReleaseName());
    // Modules of the unit that nobody offers have status 4, so the plan as a whole has nothing to
    // do. The device that failed prints no line, and the next check covers it.
    EXPECT_EQ("cpuplus:app%2 v3->3 s4\ncpuplus:lib%3 v7->9 s4\n", describe(plan));
    // A device that cannot tell its modules stays in the plan without modules, and the other
    // devices are read as usual.
    EXPECT_TRUE(plan.hasDevicePlan(DeviceIdentifier("broken", 0)));
    EXPECT_TRUE(capture->contains("Could not retrieve SW Version from device: broken Reason: no answer"));
    EXPECT_TRUE(capture->contains("generateEmptyDownloadPlan: Duplicate modules, combination of module name "
                                  "and section type have to be "
                                  "unique! Device: cpuplus Module: app%2"));

    // A build starts from it: installed modules keep their identity and take the offered version.
    m_Medium.fileModule("cpuplus", "lib", 1, "/orv/data/lib", "x", 8);
    const Outcome outcome = build(m_Medium, current);
    ASSERT_EQ("", outcome.m_Error);
    // The offered 8 replaces the carried 9, and since it differs from the installed 7 the module
    // is selected. No release offers app, so it keeps status 4.
    EXPECT_EQ("cpuplus:app%2 v3->3 s4\ncpuplus:lib%3 v7->8 s1 [1 /media/usb0/release1/cpuplus/lib/1/default/"
              "payload.bin > /orv/data/lib 1/1/0 t0]\n",
              describe(outcome.m_Plan));
}

// A release of the unit and of an external device, as the service gets it.
class WholeReleaseTest : public DownloadPlanBuilderTest
{
protected:
    // The unit's medium holds one module for most kinds of section, so that a single expected text
    // covers their order and their tasks. The second medium is a container for the device
    // personalpoi alone, made without a signature.
    WholeReleaseTest()
        : m_pMost(new FakeExternalDownloadDevice(
              "most", 3, {ModuleIdentifier("fw", DeviceIdentifier("most", 0), 1, 1, 2)})),
          m_Poi("/media/usb0/poi", metainfoKey())
    {
        m_Registry.registerDevice(SmartPtr<IDownloadDevice>(m_pMost));
        m_pPoiDevice = addDevice("personalpoi");
        // Installed as a folder, type 4, at version 1 and offered as 3 below. It shows an update
        // among modules that are new.
        m_pCpu->install("maps", 4, 1);
        m_Medium.fileModule("cpuplus", "hmi", 1, "/orv/data/hmi.bin", "hmi payload", 5);
        m_Medium.dirModule("cpuplus", "maps", 1, "/orv/data/maps", {{"a.txt", "A"}, {"sub/b.txt", "BB"}}, 3);
        // The name loses its end from the underscore on and becomes ifs in the plan, while the
        // source path keeps the folder ifs_2.
        m_Medium.imageModule("cpuplus", "ifs_2", 1, "Application", "4096", "image", 7);
        // One list with two paths, which becomes one module with two tasks.
        m_Medium.deleteModule("cpuplus", "old", 1, "DeleteFiles", {"/orv/data/old1;/orv/data/old2"});
        m_Medium.fileModule("cpuplus", "tools", 1, "/orv/data/tools.bin", "tools", 1);
        m_Medium.script("cpuplus", false, "pre.sh", "#!/bin/sh\n", 20);
        m_Medium.imageModule("most", "fw", 1, "Application", "", "firmware", 2);

        // The call leaves the signature out; passing false to it in a later case puts the
        // signature back.
        m_Poi.common("Variant", variantId()).unsignedDescription();
        m_Poi.section("personalpoi", {{"Version", "1"}});
        m_Poi.fileModule("personalpoi", "poi", 1, "/orv/data/poi/user.poi", "points");
        m_Poi.dirModule("personalpoi", "icons", 1, "/orv/data/poi/icons", {{"i.png", "icon"}});
    }

    // Runs the copy tasks of the plan (of the one module when named) as the unit would, each
    // under its checksum record; the lines of the copies that failed, empty when all succeeded.
    static std::string runCopies(const DownloadPlan& plan, const std::string& onlyModule = "")
    {
        std::string failures;
        for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
        {
            for (auto it = device->second.modulesBegin(); it != device->second.modulesEnd(); ++it)
            {
                for (const UpdateTask& task : (*it)->getTasks())
                {
                    // Types 1 and 2 copy a file and a folder. Flashing, deleting and scripts are
                    // passed over, as there is nothing here to run them on. Naming one module
                    // keeps the copies of the others from changing the unit while a failure is
                    // being looked at.
                    if ((task.getType() != 1 && task.getType() != 2) ||
                        (!onlyModule.empty() && (*it)->getModuleName() != onlyModule))
                    {
                        continue;
                    }
                    FakeDownloadStatusTracker tracker;
                    // Made anew for each task, so that the messages reported for a failure belong
                    // to that copy.
                    LogCapture capture(5);
                    // Stays false when the copy throws, so a failure by exception is reported with
                    // its text and with the log, and one by return value with the log.
                    bool ok = false;
                    try
                    {
                        std::string destination = task.getDestination();
                        if (task.getType() == 1)
                        {
                            ok = FileSystem::copyFile(task.getSource(), destination, task.getCheckSumData(),
                                                      tracker, false, ProgressRange(0.0, 100.0));
                        }
                        else
                        {
                            // A folder is checked whole before the first of its files is written.
                            FileSystem::checkHashDir(task.getSource(), task.getCheckSumData(), tracker);
                            ok = FileSystem::copyHashDir(task.getSource(), destination,
                                                         task.getCheckSumData(), tracker, false);
                        }
                    }
                    catch (const std::exception& e)
                    {
                        failures += std::string(e.what()) + "\n";
                    }
                    if (!ok)
                    {
                        for (const std::string& message : capture->getMessages())
                        {
                            failures += message + "\n";
                        }
                    }
                }
            }
        }
        return failures;
    }

    SmartPtr<FakeExternalDownloadDevice> m_pMost;
    SmartPtr<UnitDevice> m_pPoiDevice;
    MediumBuilder m_Poi;
};

TEST_F(WholeReleaseTest, AServiceReleaseOverTheUnitAndAnExternalDevice)
{
    const Outcome outcome = build();
    ASSERT_EQ("", outcome.m_Error);
    const std::string r = RELEASE;
    // Installed modules come first, because the plan starts from them. New ones follow: the
    // script, then Application, delete and File sections, which is why old stands before hmi. For
    // the folder maps the size 182 is that of its list hashes.txt, not of the three bytes in its
    // two files. The tools module is absent, having gone to the device.
    EXPECT_EQ("cpuplus:maps%4 v1->3 s1 [2 " + r +
                  "/cpuplus/maps/1/default/payload > /orv/data/maps 182/1/0 t0]\n"
                  "cpuplus:PreScript%7 v0->0 s1 new [8 " +
                  r +
                  "/pre.sh >  10/1/0 t20]\n"
                  "cpuplus:ifs%2 v0->7 s1 new [0 " +
                  r +
                  "/cpuplus/ifs_2/1/default/image.bin > 4096 5/1/0 t0]\n"
                  "cpuplus:old%5 v0->0 s1 new [3  > /orv/data/old1 0/0/2 t0] [3  > /orv/data/old2 0/0/2 t0]\n"
                  "cpuplus:hmi%3 v0->5 s1 new [1 " +
                  r +
                  "/cpuplus/hmi/1/default/payload.bin > /orv/data/hmi.bin 11/1/0 t0]\n"
                  "most:fw%2 v1->2 s1 [0 " +
                  r + "/most/fw/1/default/image.bin > Default#Application 8/1/0 t0]\n",
              describe(outcome.m_Plan));
    EXPECT_EQ(1u, m_pCpu->m_Tools.size());
    // Modules waiting at 1 outweigh nothing else here, so the plan as a whole reports 1.
    EXPECT_EQ(1, outcome.m_Plan.getUpdateStatus());
    EXPECT_EQ("", runCopies(outcome.m_Plan));
    // Reads a file from a subfolder, which shows that the folder's structure was copied along with
    // its content.
    EXPECT_EQ("BB", TestFiles::read("/orv/data/maps/sub/b.txt"));
}

TEST_F(WholeReleaseTest, APersonalPoiContainerGoesWithoutSignature)
{
    LogCapture capture;
    const Outcome outcome = build(m_Poi);
    ASSERT_EQ("", outcome.m_Error);
    EXPECT_TRUE(capture->contains("parseCommonSection Signature is skipped."));
    EXPECT_TRUE(outcome.m_Plan.containsCustomerUpdate());
    EXPECT_TRUE(outcome.m_Plan.getSignature().empty());
    const std::string r = "/media/usb0/poi";
    // The container offers nothing for cpuplus and most, so their installed modules stand at
    // status 4 with their own version as target. Only the two modules of personalpoi are selected.
    EXPECT_EQ("cpuplus:maps%4 v1->1 s4\nmost:fw%2 v1->1 s4\n"
              "personalpoi:icons%4 v0->1 s1 new [2 " +
                  r +
                  "/personalpoi/icons/1/default/payload > /orv/data/poi/icons 89/1/0 t0]\n"
                  "personalpoi:poi%3 v0->1 s1 new [1 " +
                  r + "/personalpoi/poi/1/default/payload.bin > /orv/data/poi/user.poi 6/1/0 t0]\n",
              describe(outcome.m_Plan));
    EXPECT_EQ("", runCopies(outcome.m_Plan));
    EXPECT_EQ("points", TestFiles::read("/orv/data/poi/user.poi"));
}

// Media made by the builders, each altered in one way: every one is refused with its reason,
// before or by the copy that would have read it, and leaves the unit and the medium as they
// were. The controls are accepted with the plan of the unaltered medium.
TEST_F(WholeReleaseTest, TamperedMediaAreRefusedAndLeaveTheUnitAlone)
{
    const std::string invalidPath = MetaInfoChecks::TEXT_INVALID_PATH;
    const std::string poiFile = MediumBuilder::sectionName("personalpoi", "poi", 1, "File");
    const std::string poiDir = MediumBuilder::sectionName("personalpoi", "icons", 1, "Dir");
    const std::string hmi = MediumBuilder::sectionName("cpuplus", "hmi", 1, "File");
    const std::string hmiFolder = std::string(RELEASE) + "/cpuplus/hmi/1/default";
    const std::string mapsFolder = std::string(RELEASE) + "/cpuplus/maps/1/default/payload";
    const std::string poiFolder = "/media/usb0/poi/personalpoi/poi/1/default";
    const std::string iconsFolder = "/media/usb0/poi/personalpoi/icons/1/default/payload";
    // The bytes of the key file the unit normally has. Cases put a longer, shorter or differently
    // signed one in its place.
    const Bytes goodKey = metainfoKey().keyFileSignedBy(rootKey());
    // Gives a step that puts these bytes in place of the unit's key file. The bytes are captured
    // by value, because the step runs long after the argument is gone.
    const auto keyFile = [this](const Bytes& bytes) {
        return [this, bytes](const MediumBuilder&)
        { m_Unit.file(UnitTreeBuilder::METAINFO_KEY_FILE, bytes); };
    };
    // Shortens the key file or fills it up with zero bytes to the given size. The beginning stays
    // correct, so the cases show that the length itself is checked.
    const auto cut = [&](size_t size)
    {
        Bytes bytes = goodKey;
        bytes.resize(size, 0);
        return bytes;
    };
    // Gives a step that runs a shell command, for moves and links that the builders do not offer.
    const auto sh = [](const std::string& command) {
        return [command](const MediumBuilder&) { TestFiles::run("sh", {"-c", command}); };
    };
    // A list entry whose name climbs out of the payload folder to /orv/data/planted. The check at
    // the end of each case makes sure that no such file appears.
    const std::string outsideHashes =
        MediumBuilder::hashesEntry("../../../../../../../../orv/data/planted", "x");

    enum Medium
    {
        SERVICE,
        POI
    };
    const struct
    {
        const char* name;
        Medium medium;
        std::function<void(MediumBuilder&)> change;          // before the description is made
        bool keepSignature;                                  // the changed text under the old signature
        std::function<std::string(const std::string&)> edit; // on the finished text
        std::function<void(const MediumBuilder&)> after;     // on the medium or the unit
        std::string error;                                   // "" builds
        std::string copyError; // "MODULE: text": the copy of that module fails with the text; "" all copied
    } cases[] = {
        // Signature.
        {"unsigned", SERVICE, [](MediumBuilder& m) { m.unsignedDescription(); }, false, nullptr, nullptr,
         INVALID_SIGNATURE, ""},
        {"signed with another key", SERVICE, [](MediumBuilder& m) { m.signWith(otherKey()); }, false, nullptr,
         nullptr, INVALID_SIGNATURE, ""},
        {"a signed byte changed", SERVICE, nullptr, false,
         [&](const std::string& t) { return replaced(t, "/orv/data/hmi.bin", "/orv/data/hmi.bim"); }, nullptr,
         INVALID_CHECKSUM, ""},
        {"a signed byte changed and the checksum made again", SERVICE,
         [&](MediumBuilder& m) { m.key(hmi, "Destination", "/orv/data/hmi.bim"); }, true, nullptr, nullptr,
         INVALID_SIGNATURE, ""},
        {"a byte of the checksum line changed", SERVICE, nullptr, false,
         [](const std::string& t)
         {
             // The searched text is 20 characters long with its opening quote, so at is the first
             // digit of the checksum. Writing 1 over a 0 and 0 over anything else guarantees a
             // different digit that is still hexadecimal, so the case ends in the comparison and
             // not in the conversion.
             std::string text = t;
             const size_t at = text.find("MetafileChecksum = \"") + 20;
             text[at] = text[at] == '0' ? '1' : '0';
             return text;
         },
         nullptr, INVALID_CHECKSUM, ""},
        {"a byte of the signature changed", SERVICE, nullptr, false,
         [](const std::string& t)
         {
             // The prefix has 14 characters here. The fifth signature line is altered and the
             // checksum is not, so the build gets past the checksum and fails at the signature.
             std::string text = t;
             const size_t at = text.find("signature5 = \"") + 14;
             text[at] = text[at] == '0' ? '1' : '0';
             return text;
         },
         nullptr, INVALID_SIGNATURE, ""},
        {"a key added to the signature section", SERVICE, nullptr, false,
         [](const std::string& t) { return t + "Destination = \"/orv/bin/x\"\n"; }, nullptr, "", ""},
        {"a section after the signature", SERVICE, nullptr, false,
         [](const std::string& t) { return t + "[cpuplus\\evil\\1\\default\\File]\nVersion = 1\n"; }, nullptr,
         "Content behind signature detected", ""},
        {"no checksum line", SERVICE, [](MediumBuilder& m) { m.withoutChecksumLine(); }, false, nullptr,
         nullptr, INVALID_CHECKSUM, ""},
        {"a short checksum line", SERVICE, nullptr, false,
         [](const std::string& t) { return std::string(t).erase(t.find("MetafileChecksum = \"") + 20, 1); },
         nullptr, INVALID_HEX, ""},
        {"a checksum that is no hexadecimal", SERVICE, nullptr, false,
         [](const std::string& t)
         { return std::string(t).replace(t.find("MetafileChecksum = \"") + 20, 1, "g"); },
         nullptr, INVALID_HEX, ""},
        {"checksum skipped but not signed", SERVICE,
         [](MediumBuilder& m) { m.common("SkipMetaChecksum", "true").unsignedDescription(); }, false, nullptr,
         nullptr, INVALID_SIGNATURE, ""},
        {"key file of another root", SERVICE, nullptr, false, nullptr,
         keyFile(metainfoKey().keyFileSignedBy(otherKey())), INVALID_SIGNATURE, ""},
        {"key file of another key", SERVICE, nullptr, false, nullptr,
         keyFile(otherKey().keyFileSignedBy(rootKey())), INVALID_SIGNATURE, ""},
        {"key file of 287 bytes", SERVICE, nullptr, false, nullptr, keyFile(cut(287)), INVALID_SIGNATURE, ""},
        {"key file of 289 bytes", SERVICE, nullptr, false, nullptr, keyFile(cut(289)), INVALID_SIGNATURE, ""},
        {"no key file", SERVICE, nullptr, false, nullptr, sh("rm -f /orv/etc/fenu_keys/*"), INVALID_SIGNATURE,
         ""},
        // Frame of the description.
        {"another variant", SERVICE, [](MediumBuilder& m) { m.common("Variant", "00000"); }, false, nullptr,
         nullptr, "Wrong Variant", ""},
        {"no variant", SERVICE, [](MediumBuilder& m) { m.withoutCommon("Variant"); }, false, nullptr, nullptr,
         "Wrong Variant", ""},
        {"no release", SERVICE, [](MediumBuilder& m) { m.withoutCommon("Release"); }, false, nullptr, nullptr,
         MISSING_VALUE, ""},
        {"no common section", SERVICE, nullptr, false,
         [](const std::string& t) { return replaced(t, "[common]", "[commons]"); }, nullptr,
         "Parse error, no common section inside metafile", ""},
        {"empty description", SERVICE, nullptr, false, [](const std::string&) { return std::string(); },
         nullptr, "Parse error, metafile is corrupt", ""},
        {"over 524288 bytes", SERVICE, nullptr, false,
         [](const std::string& t) { return t + std::string(524288, '#'); }, nullptr,
         metainfo::TEXT_METAINFO_TOO_LARGE, ""},
        {"a line of no kind", SERVICE, nullptr, false,
         [](const std::string& t) { return replaced(t, "[common]\n", "[common]\n[broken\n"); }, nullptr,
         "Syntax error in line: 2", ""},
        {"a section twice", SERVICE, nullptr, false,
         [](const std::string& t) { return replaced(t, "[common]\n", "[cpuplus]\n[CPUPLUS]\n[common]\n"); },
         nullptr, "Section CPUPLUS already exists.", ""},
        {"a key twice", SERVICE, nullptr, false,
         [](const std::string& t)
         { return replaced(t, "[common]\n", "[common]\nrelease = a\nRELEASE = b\n"); },
         nullptr, "Key RELEASE already exists.", ""},
        {"the description a link", SERVICE, nullptr, false, nullptr,
         sh(std::string("mv ") + RELEASE + "/metainfo2.txt /media/usb0/m.txt && ln -s /media/usb0/m.txt " +
            RELEASE + "/metainfo2.txt"),
         std::string("can't read ") + RELEASE + "/metainfo2.txt", ""},
        // Paths smuggled into a signed description.
        {"a destination with parent steps", SERVICE,
         [&](MediumBuilder& m) { m.key(hmi, "Destination", "/orv/data/../bin/karvex"); }, true, nullptr,
         nullptr, INVALID_SIGNATURE, ""},
        {"an absolute source", SERVICE,
         [&](MediumBuilder& m) { m.key(hmi, "Source", "/orv/etc/eeprom.ini"); }, true, nullptr, nullptr,
         INVALID_SIGNATURE, ""},
        {"a source with parent steps", SERVICE,
         [&](MediumBuilder& m) { m.key(hmi, "Source", "../../../../../../orv/etc/eeprom.ini"); }, true,
         nullptr, nullptr, INVALID_SIGNATURE, ""},
        // Payloads of a signed description.
        {"a payload byte changed", SERVICE, nullptr, false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(hmiFolder + "/payload.bin", "hmi paylaad"); }, "",
         "hmi: Checksum Error"},
        {"a payload cut short", SERVICE, nullptr, false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(hmiFolder + "/payload.bin", "hmi"); }, "",
         "hmi: FileReadError"},
        {"a payload missing", SERVICE, nullptr, false, nullptr, sh("rm " + hmiFolder + "/payload.bin"), "",
         "hmi: cannot read " + hmiFolder + "/payload.bin: No such file"},
        {"a payload a link to the unit", SERVICE, nullptr, false, nullptr,
         sh("rm " + hmiFolder + "/payload.bin && ln -s /orv/etc/eeprom.ini " + hmiFolder + "/payload.bin"),
         "", "hmi: cannot read " + hmiFolder + "/payload.bin: a symbolic link"},
        {"a folder payload file changed", SERVICE, nullptr, false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(mapsFolder + "/sub/b.txt", "BC"); }, "",
         "maps: Checksum test error for file " + mapsFolder + "/sub/b.txt"},
        {"a folder payload list changed", SERVICE, nullptr, false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(mapsFolder + "/hashes.txt", outsideHashes); }, "",
         "maps: Checksum Error"},
        {"a folder payload file a link", SERVICE, nullptr, false, nullptr,
         sh("rm " + mapsFolder + "/a.txt && ln -s /orv/etc/eeprom.ini " + mapsFolder + "/a.txt"), "",
         "maps: Checksum test error for file " + mapsFolder + "/a.txt"},
        {"a folder payload a link into the unit", SERVICE, nullptr, false, nullptr,
         sh("rm -r " + mapsFolder + " && ln -s /orv/etc " + mapsFolder), "", "maps: can't read hashes.txt"},
        // Tricks on the personal-POI container, which goes without signature.
        {"poi with a module of the unit", POI,
         [](MediumBuilder& m) { m.fileModule("cpuplus", "hmi", 1, "/orv/bin/karvex", "x"); }, false, nullptr,
         nullptr, INVALID_SIGNATURE, ""},
        {"poi with a script", POI,
         [](MediumBuilder& m) { m.script("personalpoi", true, "run.sh", "#!/bin/sh\n"); }, false, nullptr,
         nullptr, INVALID_SIGNATURE, ""},
        {"poi with a device section", POI,
         [](MediumBuilder& m) {
             // The section holds no module and does nothing by itself, but a container with a
             // section outside personalpoi needs a signature.
             m.section("cpuplus", {{"x", "1"}});
         },
         false, nullptr, nullptr, INVALID_SIGNATURE, ""},
        {"poi in capitals", POI, [](MediumBuilder& m) { m.section("PersonalPOI\\x\\1\\default\\File"); },
         false, nullptr, nullptr, INVALID_SIGNATURE, ""},
        {"poi with a section of another type", POI,
         [](MediumBuilder& m) {
             // The device is the right one and the type is not, so being under personalpoi does
             // not by itself excuse a section from the signature.
             m.section("personalpoi\\x\\1\\default\\Script", {{"FileSize", "1"}});
         },
         false, nullptr, nullptr, INVALID_SIGNATURE, ""},
        {"poi source with parent steps", POI,
         [&](MediumBuilder& m) { m.key(poiFile, "Source", "../../../../../x"); }, false, nullptr, nullptr,
         invalidPath, ""},
        {"poi source with backslash steps", POI,
         [&](MediumBuilder& m) { m.key(poiFile, "Source", "..\\..\\..\\..\\..\\x"); }, false, nullptr,
         nullptr, invalidPath, ""},
        {"poi module folder with parent steps", POI,
         [](MediumBuilder& m) {
             // The module name becomes a folder in the source path, so parent steps in the
             // section's name would lead out of the container just as those in a Source value.
             m.section("personalpoi\\..\\1\\default\\File", {{"Source", "x"}, {"FileSize", "1"}});
         },
         false, nullptr, nullptr, invalidPath, ""},
        {"poi destination with parent steps", POI,
         [&](MediumBuilder& m) { m.key(poiFile, "Destination", "/orv/data/poi/../../bin/karvex"); }, false,
         nullptr, nullptr, invalidPath, ""},
        {"poi delete before copy with parent steps", POI,
         [&](MediumBuilder& m) { m.key(poiFile, "DeleteFilesBeforeCopy", "/orv/data/poi/a;/orv/data/.."); },
         false, nullptr, nullptr, invalidPath, ""},
        {"poi delete entry with parent steps", POI,
         [](MediumBuilder& m)
         {
             // A section of personalpoi without FileSize can already fail while the sizes are
             // summed, as CustomerUpdateSizeLimit shows. The 0 lets the case reach the check of
             // the path.
             m.key(m.deleteModule("personalpoi", "old", 1, "DeleteDirs", {"/orv/data/poi/a", "/orv/.."}),
                   "FileSize", "0");
         },
         false, nullptr, nullptr, invalidPath, ""},
        {"poi source a link out of the medium", POI, nullptr, false, nullptr,
         sh("rm " + poiFolder + "/payload.bin && ln -s /orv/etc/eeprom.ini " + poiFolder + "/payload.bin"),
         invalidPath, ""},
        {"poi module folder a link", POI, nullptr, false, nullptr,
         sh("mv " + poiFolder + " /media/usb0/elsewhere && ln -s /media/usb0/elsewhere " + poiFolder),
         invalidPath, ""},
        {"poi folder payload a link", POI, nullptr, false, nullptr,
         sh("mv " + iconsFolder + " /media/usb0/icons && ln -s /media/usb0/icons " + iconsFolder),
         invalidPath, ""},
        {"poi folder list naming a file outside", POI,
         [&](MediumBuilder& m)
         {
             // Size and checksum are made to fit the altered list, which is possible because this
             // container carries no signature. The list then passes its checksum, and what stops
             // the copy is the check of the names in it.
             m.key(poiDir, "FileSize", std::to_string(outsideHashes.size()));
             m.key(poiDir, "CheckSum", toHex(sha1Of(outsideHashes)));
         },
         false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(iconsFolder + "/hashes.txt", outsideHashes); }, "",
         "icons: invalid file name in hashes text"},
        {"poi over the size limit", POI, [&](MediumBuilder& m) { m.key(poiFile, "FileSize", "1073752065"); },
         false, nullptr, nullptr, "Customer update exceeds size limit!", ""},
        {"poi with a wrong checksum", POI,
         [](MediumBuilder& m) { m.common("MetafileChecksum", std::string(40, '0')); }, false, nullptr,
         nullptr, INVALID_CHECKSUM, ""},
        {"poi of another variant", POI, [](MediumBuilder& m) { m.common("Variant", "00000"); }, false,
         nullptr, nullptr, "Wrong Variant", ""},
        {"poi payload changed", POI, nullptr, false, nullptr,
         [&](const MediumBuilder&) { TestFiles::write(poiFolder + "/payload.bin", "pointz"); }, "",
         "poi: Checksum Error"},
        // Controls.
        {"as built", SERVICE, nullptr, false, nullptr, nullptr, "", ""},
        {"CR LF", SERVICE, [](MediumBuilder& m) { m.crlf(); }, false, nullptr, nullptr, "", ""},
        {"alternative numbering", SERVICE, [](MediumBuilder& m) { m.alternativeSignatureNumbering(); }, false,
         nullptr, nullptr, "", ""},
        {"a comment after the signature", SERVICE, nullptr, false,
         [](const std::string& t) { return t + "# end\n"; }, nullptr, "", ""},
        {"key file at the temporary place only", SERVICE, nullptr, false, nullptr,
         [&](const MediumBuilder&)
         {
             // The usual key file has to go, or the case would succeed without the temporary place
             // being read.
             TestFiles::run("rm", {"-f", UnitTreeBuilder::METAINFO_KEY_FILE});
             m_Unit.file(UnitTreeBuilder::TEMPORARY_METAINFO_KEY_FILE, goodKey);
         },
         "", ""},
        {"unsigned under an exception list for this unit", SERVICE,
         [](MediumBuilder& m) { m.unsignedDescription(); }, false, nullptr,
         [this](const MediumBuilder&) { m_Unit.exceptionList(metainfoKey(), {PELIX}, true); }, "", ""},
        {"poi as built", POI, nullptr, false, nullptr, nullptr, "", ""},
        {"poi signed as well", POI, [](MediumBuilder& m) { m.unsignedDescription(false); }, false, nullptr,
         nullptr, "", ""},
        {"poi absolute source stays on the medium", POI,
         [&](MediumBuilder& m) { m.key(poiFile, "Source", "/payload.bin"); }, false, nullptr, nullptr, "",
         ""},
    };
    // The plans of the unaltered media, against which the accepted cases are compared. An added
    // key or comment that changed a module would show here.
    std::map<Medium, std::string> expected;
    for (const Medium kind : {SERVICE, POI})
    {
        const MediumBuilder& medium = kind == SERVICE ? m_Medium : m_Poi;
        const Outcome outcome = build(medium);
        ASSERT_EQ("", outcome.m_Error);
        expected[kind] = describe(outcome.m_Plan);
    }
    // Every case starts from the media as built.
    TestFiles::run("cp", {"-a", "/media/usb0", "/tmp/pristine"});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const MediumBuilder& base = c.medium == SERVICE ? m_Medium : m_Poi;
        // An accepted case copies files to /orv/data, and others replace keys or add an exception
        // list. These go before the next case, so that none of them lets a later medium through.
        TestFiles::run("rm", {"-rf", "/media/usb0", "/orv/data", "/orv/etc/fenu_keys", "/orv/etc/slist"});
        TestFiles::run("cp", {"-a", "/tmp/pristine", "/media/usb0"});
        m_Unit.metainfoKeyFile(metainfoKey(), rootKey());
        MediumBuilder medium(base);
        if (c.change)
        {
            c.change(medium);
        }
        // The text is made after the change, so its checksum and signature fit the changed content
        // unless the case asks for something else.
        std::string text = medium.text();
        if (c.keepSignature)
        {
            const std::string original = base.text();
            // Joins the changed description, whose checksum was made again, with the signature of
            // the unchanged one. The checksum then fits and the signature does not, which
            // separates these cases from those that end at the checksum.
            text = text.substr(0, text.find("[Signature]")) + original.substr(original.find("[Signature]"));
        }
        if (c.edit)
        {
            text = c.edit(text);
        }
        // Writes the description alone. The payloads stay as restored from the copy, so a case
        // that needs different ones changes them in the next step.
        TestFiles::write(medium.getMetaInfoPath(), text);
        // Comes after the description is written, since some steps move that file or replace it by
        // a link.
        if (c.after)
        {
            c.after(medium);
        }
        // Taken after the alteration, so that the comparison measures what the build and the copy
        // did and not what the case prepared.
        const std::string before = unitTreeDigest();
        LogCapture capture;
        // Goes by the folder: building from the medium builder would write the files again and
        // undo the alteration.
        const Outcome outcome = build(medium.getFolder());
        EXPECT_EQ(c.error, outcome.m_Error);
        if (outcome.m_Error.empty())
        {
            if (c.copyError.empty())
            {
                EXPECT_EQ("", runCopies(outcome.m_Plan));
                // An absolute source name stays below its section's folder.
                std::string plan = describe(outcome.m_Plan);
                // A source of "/payload.bin" is appended to the folder as it is and leaves
                // "default//payload.bin" in the plan. Taking one slash out of each pair until none
                // is left gives the text of the unaltered medium.
                for (size_t at = plan.find("//"); at != std::string::npos; at = plan.find("//"))
                {
                    plan.erase(at, 1);
                }
                EXPECT_EQ(expected[c.medium], plan);
            }
            else
            {
                // "hmi: Checksum Error" is split into the module hmi and the text to look for. The
                // first colon counts, since the text can hold further ones, as in the case of the
                // missing payload.
                const size_t colon = c.copyError.find(": ");
                const std::string failed = runCopies(outcome.m_Plan, c.copyError.substr(0, colon));
                // The expected text has to occur somewhere in the collected failures, which may
                // hold other log lines as well.
                EXPECT_NE(std::string::npos, failed.find(c.copyError.substr(colon + 2))) << failed;
                // The copy that failed must leave neither a partial file nor a staged one behind.
                // This works because just the named module was copied; the others would have
                // changed the unit.
                EXPECT_EQ(before, unitTreeDigest());
            }
        }
        else
        {
            EXPECT_EQ(before, unitTreeDigest());
        }
        // Checked for accepted and refused cases alike, and on the link itself, so that even a
        // dangling link at this place is noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status("/orv/data/planted")));
    }
}

} // namespace

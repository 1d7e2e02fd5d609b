/*
 * Detects what kind of release lies on a medium and builds the tree of release objects that
 * answers later questions about it. Construction with a medium runs detect, which starts
 * createRelease at the medium folder. Each description is read into a short-lived map, tested for
 * variant and region, then turned into a single, multi or sequence release; the last two call
 * createRelease again for their subfolders. One detection shares its budget of descriptions and
 * bytes, and its set of files already read, across the whole tree. Failures travel as exceptions
 * up to detect, which keeps them as an error code and a status text.
 */
#include "metainfo/MetaInfoConfiguration.h"

#include "files/LinkFreePath.h"
#include "files/PathUtils.h"
#include "foundation/TextUtils.h"
#include "foundation/ini/IniLineParser.h"
#include "foundation/ini/IniMap.h"
#include "foundation/ini/IniSyntax.h"
#include "metainfo/MultiRelease.h"
#include "metainfo/SequenceRelease.h"
#include "metainfo/SingleRelease.h"
#include "metainfo/VariantTags.h"
#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/HardwareVariantTables.h"
#include "state/HardwareVersionInfo.h"
#include "state/HardwareVersionInfoImpl.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::metainfo
{

using definitions::MetaInfoError;
using orv::common::ini::IniMap;
using orv::common::os::FileDescriptor;
using orv::velmora::common::HardwareVersionInfo;
using utils::LinkFreePath;
namespace variant = orv::velmora::common::variant;

namespace
{

const char* const LOG_CHANNEL = "orv.system.zuru.metainfo";

const char* const SECTION_COMMON = "common";
// Completed with a number counted from 1, as in "common_Release_2"; the readers stop at the first
// number that has no section.
const char* const SECTION_RELEASE_PREFIX = "common_Release_";
const char* const KEY_VARIANT = "Variant";
const char* const KEY_REGION = "Region";
const char* const KEY_SKIP_CHECK_REGION = "SkipCheckRegion";
const char* const KEY_USE_SUB_DIRS = "UseSubDirs";
const char* const KEY_RELEASE = "Release";
const char* const KEY_MU_VERSION = "MUVersion";
const char* const KEY_BUILD_NUMBER = "OrvBuildNumber";
const char* const KEY_VENDOR = "Vendor";
const char* const KEY_NAME = "name";
const char* const KEY_PATH = "path";
const char* const KEY_USER_ZURU = "UserZURU";
const char* const VALUE_TRUE = "true";

const char* const TEXT_WRONG_VARIANT = "Device doesn't support this variant";
const char* const TEXT_WRONG_REGION = "Device doesn't support this region";
const char* const TEXT_MISSING_VALUES = "Not a valid metainfo2.txt file - missing values.";
const char* const TEXT_NO_VALID_MULTI_RELEASE = "no valid release in multi release list";
const char* const TEXT_INVALID_SEQUENCE = "invalid number of releases inside sequence element.";
const char* const TEXT_TOO_MANY_DESCRIPTIONS = "too many release descriptions on the medium";
const std::string TEXT_UNREADABLE_DESCRIPTION = "Not a valid metainfo2.txt file - ";

// Tells an absent key from one with an empty value, which rawValue and value cannot do.
bool hasKey(const IniMap::Sections::mapped_type& section, const std::string& key)
{
    return section.find(key) != section.end();
}

// The raw value of the key; the empty text when the key is absent.
std::string rawValue(const IniMap::Sections::mapped_type& section, const std::string& key)
{
    const auto found = section.find(key);
    return found != section.end() ? found->second : std::string();
}

std::string value(const IniMap::Sections::mapped_type& section, const std::string& key)
{
    return utils::unquote(rawValue(section, key));
}

// "Variant", "Variant2", "Variant3", ...
std::string numberedKey(const char* key, unsigned k)
{
    return k == 1 ? std::string(key) : key + std::to_string(k);
}

// Looked at, never opened, on the medium reader's walk from "/": whatever stands at path (a
// link or a pipe included), or cannot be reached but for a link on its way, is a description,
// which release detection then refuses with a text that says why.
bool standsThere(const std::string& path)
{
    // Filled by openParent with the last step of the path, so that the leaf can be examined
    // relative to the opened parent folder.
    std::string leaf;
    const FileDescriptor parent(LinkFreePath::openParent(path, false, leaf));
    struct stat status = {};
    if (parent.get() < 0)
    {
        return errno != ENOENT;
    }
    // Without AT_SYMLINK_NOFOLLOW a dangling link would fail with ENOENT and pass for a missing
    // description; in a sequence that would quietly end the list there. Other failures, such as
    // EACCES, count as something standing there.
    return ::fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Turns owned releases into the raw pointers that the MultiRelease and SequenceRelease
// constructors are given. The unique_ptrs are empty afterwards, so the caller must pass the result
// on at once.
std::vector<IRelease*> handOver(std::vector<std::unique_ptr<IRelease>>& releases)
{
    std::vector<IRelease*> parts;
    // Reserved before the first release(), so no push_back has to allocate, and possibly throw,
    // while a pointer has already left its unique_ptr.
    parts.reserve(releases.size());
    for (std::unique_ptr<IRelease>& release : releases)
    {
        parts.push_back(release.release());
    }
    return parts;
}

} // namespace

// Runs no detection: the error code stays NOT_DETECTED and there is no release, so getReleaseList
// is empty and the other two release queries throw. isUserZuru uses such an object just to read
// one description with fresh counters.
MetaInfoConfiguration::MetaInfoConfiguration()
    : m_Logger(LOG_CHANNEL), m_MetaInfoError(NOT_DETECTED), m_Medium(0), m_DescriptionsRead(0),
      m_DescriptionBytes(0)
{
}

// Detection is finished when the constructor returns, and a bad medium shows in getMetaInfoError
// rather than as an exception. The hardware facts are built before detect is entered, so an
// exception from that step is not turned into an error code.
MetaInfoConfiguration::MetaInfoConfiguration(int32_t medium, const std::string& mediumPath, bool checkRegion)
    : m_Logger(LOG_CHANNEL), m_MediumPath(mediumPath), m_MetaInfoError(NOT_DETECTED), m_Medium(medium),
      m_DescriptionsRead(0), m_DescriptionBytes(0)
{
    detect(checkRegion, HardwareVersionInfo(orv::velmora::common::HardwareVersionInfoImpl::EEPROM_INI_PATH));
}

// Same detection with hardware facts supplied by the caller. They are handed down the recursion by
// reference and are not kept in a member here.
MetaInfoConfiguration::MetaInfoConfiguration(int32_t medium, const std::string& mediumPath, bool checkRegion,
                                             const HardwareVersionInfo& hardware)
    : m_Logger(LOG_CHANNEL), m_MediumPath(mediumPath), m_MetaInfoError(NOT_DETECTED), m_Medium(medium),
      m_DescriptionsRead(0), m_DescriptionBytes(0)
{
    detect(checkRegion, hardware);
}

MetaInfoConfiguration::~MetaInfoConfiguration()
{
    m_Logger << 1 << "destroy MetaInfoConfiguration";
    m_Logger << 1 << "ReleasePointer: " << static_cast<const void*>(m_pRelease.get());
}

// Resets the counters, the set of files read and the status before descending, because all of them
// are shared by the nested createRelease calls. DETECTED is set in advance and survives unless a
// handler replaces it. m_pRelease is assigned only after the whole tree was built, so a failure
// deep in a nested folder leaves no partial tree behind.
void MetaInfoConfiguration::detect(bool checkRegion, const HardwareVersionInfo& hardware)
{
    m_DescriptionsRead = 0;
    m_DescriptionBytes = 0;
    m_DescriptionsSeen.clear();
    m_MetaInfoError = DETECTED;
    m_StatusString.clear();
    m_Logger << 1 << "init MetaInfoConfiguration";
    try
    {
        m_pRelease = createRelease(ReleaseInfo(m_Medium, m_MediumPath), checkRegion, hardware);
        m_Logger << 1 << "ReleasePointer: " << static_cast<const void*>(m_pRelease.get());
    }
    catch (const MetaInfoError& e)
    {
        m_Logger << 3 << "Invalid update: " << e.what();
        m_StatusString = e.what();
        // A MetaInfoError brings its own code, such as WRONG_REGION; the handler below reports
        // other standard exceptions as INVALID_DESCRIPTION.
        m_MetaInfoError = e.getErrorCode();
    }
    catch (const std::exception& e)
    {
        m_Logger << 3 << "Invalid update: " << e.what();
        m_StatusString = e.what();
        m_MetaInfoError = INVALID_DESCRIPTION;
    }
}

// Recursive through createMultiRelease and createSequenceRelease, one call for each description.
// Variant is tested before region, so a release wrong in both is reported as WRONG_VARIANT. An
// exception at one level is not caught on the way up: one refused nested description refuses the
// whole medium.
std::unique_ptr<IRelease> MetaInfoConfiguration::createRelease(const ReleaseInfo& releaseInfo,
                                                               bool checkRegion,
                                                               const HardwareVersionInfo& hardware)
{
    const std::string path = releaseInfo.getMetaInfoFilePath();
    m_Logger << 1 << "MetaInfoConfiguration::createRelease with " << path;
    // Counts descriptions over the whole tree, not the depth. The count rises before the file is
    // opened, so a missing description uses up a place too. With a limit of 3, the fourth call
    // would throw.
    if (++m_DescriptionsRead > MAX_DESCRIPTIONS)
    {
        throw MetaInfoError(TEXT_TOO_MANY_DESCRIPTIONS, INVALID_DESCRIPTION);
    }

    bool sequence = false;
    std::vector<MultiEntry> entries;
    {
        IniMap map("", false);
        readDescription(releaseInfo, map);
        const Section& common = map.getSection(SECTION_COMMON);
        if (!checkValidVariant(common, hardware))
        {
            throw MetaInfoError(TEXT_WRONG_VARIANT, WRONG_VARIANT);
        }
        if (checkRegion && !checkValidRegion(common, hardware))
        {
            throw MetaInfoError(TEXT_WRONG_REGION, WRONG_REGION);
        }
        // The sequence test wins: a description with "UseSubDirs" set to "true" is read as a
        // sequence even if it also lists "common_Release_1".
        sequence = isSequenceRelease(map);
        if (!sequence && !isMultiRelease(map))
        {
            return createSingleRelease(map, releaseInfo);
        }
        if (!sequence)
        {
            // Copies names, paths and test results out of the map, since the map is destroyed at
            // the end of this block and createMultiRelease runs after it.
            entries = readMultiEntries(map, checkRegion, hardware);
        }
    }
    // The map is gone before the descent: nested descriptions never pile up in memory.
    if (sequence)
    {
        return createSequenceRelease(releaseInfo, checkRegion, hardware);
    }
    return createMultiRelease(entries, releaseInfo, checkRegion, hardware);
}

// Fills the map from one description and charges it to the budget of this detection. The map is
// left as it was when the file is missing or reading breaks off; refusals throw MetaInfoError with
// INVALID_DESCRIPTION.
void MetaInfoConfiguration::readDescription(const ReleaseInfo& releaseInfo, IniMap& map)
{
    // Read as every file of the release is, walked from "/" with no link and no ".." step, so a
    // description outside the medium, or one the payload readers could not open, is never read.
    // A missing one reads as empty; one that stands there but cannot be read as a regular file (a
    // folder, a link, a pipe, a device, or behind a link) refuses the release, saying so.
    const std::string path = releaseInfo.getMetaInfoFilePath();
    const FileDescriptor file(LinkFreePath::openForReading(path));
    struct stat status = {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
    {
        if (errno == ENOENT)
        {
            return;
        }
        const std::string refusal = LinkFreePath::refusal(path, errno);
        m_Logger << 4 << "MetaInfoConfiguration::createRelease " << refusal;
        throw MetaInfoError(TEXT_UNREADABLE_DESCRIPTION + refusal, INVALID_DESCRIPTION);
    }
    // Device and inode identify the file whatever path led to it. If "common_Release_1" and
    // "common_Release_2" both have the path "a", the second visit finds the pair already in the
    // set and throws. This also stops a folder structure that leads back to itself.
    if (!m_DescriptionsSeen.emplace(status.st_dev, status.st_ino).second)
    {
        m_Logger << 4 << "MetaInfoConfiguration::createRelease could not read " << path
                 << ": read before in this detection";
        throw MetaInfoError(TEXT_TOO_MANY_DESCRIPTIONS, INVALID_DESCRIPTION);
    }
    std::string content;
    char buffer[65536];
    for (;;)
    {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        // A signal may interrupt the read before any byte arrives; the same read is simply tried
        // again.
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            m_Logger << 4 << "MetaInfoConfiguration::createRelease could not read " << path << ": "
                     << std::strerror(errno);
            return;
        }
        if (count == 0)
        {
            break;
        }
        // The sum runs over all descriptions of the detection, so many small files can exceed the
        // limit together. It is tested before the append, which keeps the content within the
        // limit.
        m_DescriptionBytes += static_cast<uint64_t>(count);
        if (m_DescriptionBytes > MAX_DESCRIPTION_BYTES)
        {
            m_Logger << 4 << "MetaInfoConfiguration::createRelease could not read " << path
                     << ": the descriptions exceed " << MAX_DESCRIPTION_BYTES << " bytes";
            throw MetaInfoError(TEXT_TOO_MANY_DESCRIPTIONS, INVALID_DESCRIPTION);
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    // Parsing starts only after end of file was reached, so the map is not filled from half a
    // description.
    std::istringstream stream(std::move(content));
    orv::common::ini::IniLineParser parser{orv::common::ini::IniSyntax()};
    parser.parse(stream, map);
}

bool MetaInfoConfiguration::isSequenceRelease(IniMap& map) const
{
    m_Logger << 1 << "MetaInfoConfiguration::isSequenceRelease";
    return value(map.getSection(SECTION_COMMON), KEY_USE_SUB_DIRS) == VALUE_TRUE;
}

// The first entry alone decides: it must exist and have a path. A list that starts at
// "common_Release_2", or whose first entry has no path, leaves the description to
// createSingleRelease. Called after isSequenceRelease has answered no.
bool MetaInfoConfiguration::isMultiRelease(IniMap& map) const
{
    m_Logger << 1 << "MetaInfoConfiguration::isMultiRelease";
    const auto first = map.findSection(SECTION_RELEASE_PREFIX + std::to_string(1));
    return first != map.end() && !rawValue(first->second, KEY_PATH).empty();
}

// Takes the ReleaseInfo by value, so the data set here stays out of the caller's object.
std::unique_ptr<IRelease> MetaInfoConfiguration::createSingleRelease(IniMap& map,
                                                                     ReleaseInfo releaseInfo) const
{
    m_Logger << 1 << "MetaInfoConfiguration::createSingleRelease";
    const Section& common = map.getSection(SECTION_COMMON);
    const std::string release = value(common, KEY_RELEASE);
    const std::string muVersion = value(common, KEY_MU_VERSION);
    const std::string buildNumber = value(common, KEY_BUILD_NUMBER);
    // "MUVersion" and "OrvBuildNumber" may be missing, these four may not. "Variant" and "Region"
    // are required even if the description waived the tests on them, and "Variant2" does not stand
    // in for a missing "Variant".
    if (release.empty() || value(common, KEY_VENDOR).empty() || value(common, KEY_VARIANT).empty() ||
        value(common, KEY_REGION).empty())
    {
        throw MetaInfoError(TEXT_MISSING_VALUES, INVALID_DESCRIPTION);
    }
    releaseInfo.setReleaseData(release, muVersion, buildNumber);
    return std::make_unique<SingleRelease>(releaseInfo);
}

// Reads the numbered entries up to the first gap: with sections 1, 2 and 4, the fourth is not
// seen. Test results are recorded here and acted upon in createMultiRelease, so this method does
// not throw for a wrong variant or region itself. Without a region check the region counts as
// valid.
std::vector<MetaInfoConfiguration::MultiEntry>
MetaInfoConfiguration::readMultiEntries(IniMap& map, bool checkRegion,
                                        const HardwareVersionInfo& hardware) const
{
    std::vector<MultiEntry> entries;
    for (unsigned n = 1;; ++n)
    {
        const auto found = map.findSection(SECTION_RELEASE_PREFIX + std::to_string(n));
        if (found == map.end())
        {
            return entries;
        }
        const Section& entry = found->second;
        entries.push_back(MultiEntry{value(entry, KEY_NAME), value(entry, KEY_PATH),
                                     checkValidVariant(entry, hardware),
                                     !checkRegion || checkValidRegion(entry, hardware)});
    }
}

// Works through the entries in order and descends into each before looking at the next one. An
// error inside the folder of entry 1 is therefore reported ahead of a wrong variant recorded for
// entry 2. Releases built so far are freed by their unique_ptrs when an exception passes.
std::unique_ptr<IRelease> MetaInfoConfiguration::createMultiRelease(const std::vector<MultiEntry>& entries,
                                                                    const ReleaseInfo& releaseInfo,
                                                                    bool checkRegion,
                                                                    const HardwareVersionInfo& hardware)
{
    m_Logger << 1 << "MetaInfoConfiguration::createMultiRelease";
    std::vector<std::unique_ptr<IRelease>> releases;
    unsigned n = 0;
    for (const MultiEntry& entry : entries)
    {
        // Raised before any skip, so the number in the log stays that of the section.
        ++n;
        // One entry made for another unit rejects the whole medium.
        if (!entry.m_ValidVariant)
        {
            throw MetaInfoError(TEXT_WRONG_VARIANT, WRONG_VARIANT);
        }
        if (!entry.m_ValidRegion)
        {
            throw MetaInfoError(TEXT_WRONG_REGION, WRONG_REGION);
        }
        // Comes after the variant and region tests: an entry without a name is skipped, yet it can
        // still reject the medium if it is made for another unit.
        if (entry.m_Name.empty() || entry.m_Path.empty())
        {
            continue;
        }
        if (!utils::staysInFolder(entry.m_Path))
        {
            m_Logger << 4 << "MetaInfoConfiguration::createMultiRelease skip " << SECTION_RELEASE_PREFIX << n
                     << ": path " << entry.m_Path << " leaves the medium folder";
            continue;
        }
        m_Logger << 2 << "MetaInfoConfiguration::createMultiRelease add " << releaseInfo.getReleaseName();
        // A fresh copy for each entry, so that paths start at the folder of this description and
        // do not pile up: "a" and "b" are appended as "/a" and "/b", not as "/a/b".
        ReleaseInfo entryInfo(releaseInfo);
        entryInfo.appendRelativePath("/" + entry.m_Path);
        releases.push_back(createRelease(entryInfo, checkRegion, hardware));
    }
    // Reached with an empty list when there was no entry or each one was skipped; a MultiRelease
    // is not built without parts.
    if (releases.empty())
    {
        throw MetaInfoError(TEXT_NO_VALID_MULTI_RELEASE, NO_VALID_MULTI_RELEASE);
    }
    return std::make_unique<MultiRelease>(handOver(releases));
}

// Reads the subfolders "1", "2", "3" and so on as the steps of one release. Folder 1 is read
// without a test; each further folder is read only if something stands at its description path. A
// gap ends the sequence, so with folders 1, 2 and 4 the last is not read. The description budget
// bounds the loop.
std::unique_ptr<IRelease> MetaInfoConfiguration::createSequenceRelease(const ReleaseInfo& releaseInfo,
                                                                       bool checkRegion,
                                                                       const HardwareVersionInfo& hardware)
{
    m_Logger << 1 << "MetaInfoConfiguration::createSequenceRelease";
    std::vector<std::unique_ptr<IRelease>> elements;
    unsigned n = 1;
    std::string piece = "/1";
    do
    {
        ReleaseInfo elementInfo(releaseInfo);
        elementInfo.appendRelativePath(piece);
        m_Logger << 1 << "MetaInfoConfiguration::createSequenceRelease push back path: "
                 << elementInfo.getFullPath();
        elements.push_back(createRelease(elementInfo, checkRegion, hardware));
        ++n;
        piece = "/" + std::to_string(n);
        m_Logger << 1 << "MetaInfoConfiguration::createSequenceRelease test path: " << piece;
    } while (hasMetaInfoFileAt(releaseInfo, piece));

    // Only the last element may offer a choice.
    for (size_t i = 0; i < elements.size(); ++i)
    {
        const size_t count = elements[i]->getReleaseList().size();
        const bool last = i + 1 == elements.size();
        // Release counts of 1, 1 and 3 pass, because the choice lies in the last element. Counts
        // of 1, 2 and 1 throw at the second element, and a last element with no release throws as
        // well.
        if (last ? count < 1 : count != 1)
        {
            throw MetaInfoError(TEXT_INVALID_SEQUENCE, INVALID_SEQUENCE);
        }
    }
    return std::make_unique<SequenceRelease>(handOver(elements));
}

// Builds the path from a copy in the same way as createSequenceRelease does, so the test and the
// later read look at the same file.
bool MetaInfoConfiguration::hasMetaInfoFileAt(const ReleaseInfo& releaseInfo, const std::string& piece) const
{
    ReleaseInfo element(releaseInfo);
    element.appendRelativePath(piece);
    return standsThere(element.getMetaInfoFilePath());
}

// Used for the common section and for each numbered entry. Both a waived test and a matching tag
// pass; every other answer of testVariantTags refuses the section.
bool MetaInfoConfiguration::checkValidVariant(const Section& section,
                                              const HardwareVersionInfo& hardware) const
{
    m_Logger << 1 << "MetaInfoConfiguration::checkValidVariant";
    // A section without tags is made for no unit.
    const VariantAnswer answer = testVariantTags(section, hardware.getVariantId(), m_Logger);
    return answer == VariantAnswer::SKIP || answer == VariantAnswer::MATCH;
}

// Picks the tags for the unit's region, then walks "Region", "Region2", "Region3" until one of
// them matches or a number is missing. For a unit with the RoA bit, "Region" = "USA" fails, then
// "Region2" = "KR" equals the third tag and the section passes.
bool MetaInfoConfiguration::checkValidRegion(const Section& section,
                                             const HardwareVersionInfo& hardware) const
{
    m_Logger << 1 << "MetaInfoConfiguration::checkValidRegion";
    if (hasKey(section, KEY_SKIP_CHECK_REGION) && value(section, KEY_SKIP_CHECK_REGION) == VALUE_TRUE)
    {
        m_Logger << 3 << "metainfo contain SkipCheckRegion = true";
        return true;
    }

    // The first region bit of the unit decides its tags; a release may name any of them.
    static const struct
    {
        // Rows are tried from the top and the first set bit ends the search: a unit with both the
        // EU and the NAR bit is tested as "Europe" only.
        uint64_t bit;
        const char* tags[3];
    } REGION_TAGS[] = {
        {variant::REGION_EU, {"Europe", "", ""}},
        {variant::REGION_NAR, {"USA", "", ""}},
        {variant::REGION_ROA, {"RoA", "JP", "KR"}},
        {variant::REGION_CN, {"CN", "", ""}},
    };
    const char* const* tags = nullptr;
    for (const auto& row : REGION_TAGS)
    {
        if (hardware.hasFeature(row.bit))
        {
            tags = row.tags;
            break;
        }
    }
    static const char* const NO_TAGS[3] = {"", "", ""};
    // No row matched the unit. The empty first tag put in here makes the loop below accept the
    // first region key it finds, whatever its value.
    if (tags == nullptr)
    {
        m_Logger << 5 << "No valid Region, accept any!";
        tags = NO_TAGS;
    }
    m_Logger << 1 << "Test for region " << tags[0] << ".";

    // A section without "Region" is refused even for a unit without a region bit; "Region2" alone
    // does not help.
    if (!hasKey(section, KEY_REGION))
    {
        return false;
    }
    for (unsigned k = 1;; ++k)
    {
        const std::string key = numberedKey(KEY_REGION, k);
        const auto found = section.find(key);
        // Keys must be numbered without a gap: after "Region", a missing "Region2" ends the search
        // and "Region3" is not read.
        if (found == section.end())
        {
            return false;
        }
        m_Logger << 1 << "Test Regiontag: \"" << key << " = " << found->second << "\"";
        if (*tags[0] == '\0')
        {
            return true;
        }
        const std::string region = utils::unquote(found->second);
        if (region == tags[0] || region == tags[1] || region == tags[2])
        {
            return true;
        }
    }
}

// Gives an empty list when detection failed or has not run, whereas getReleaseSequence and
// getReleaseInfo throw std::runtime_error in that state.
std::vector<std::string> MetaInfoConfiguration::getReleaseList() const
{
    m_Logger << 1 << "MetaInfoConfiguration::getReleaseList";
    m_Logger << 1 << "ReleasePointer: " << static_cast<const void*>(m_pRelease.get());
    return m_pRelease ? m_pRelease->getReleaseList() : std::vector<std::string>();
}

std::vector<ReleaseInfo> MetaInfoConfiguration::getReleaseSequence(const std::string& releaseName) const
{
    m_Logger << 1 << "MetaInfoConfiguration::getReleaseSequence";
    m_Logger << 1 << "ReleasePointer: " << static_cast<const void*>(m_pRelease.get());
    if (!m_pRelease)
    {
        throw std::runtime_error("no releaseInfo available");
    }
    return m_pRelease->getReleaseSequence(releaseName);
}

ReleaseInfo MetaInfoConfiguration::getReleaseInfo(const std::string& releaseName) const
{
    m_Logger << 1 << "MetaInfoConfiguration::getReleaseInfo";
    m_Logger << 1 << "ReleasePointer: " << static_cast<const void*>(m_pRelease.get());
    if (!m_pRelease)
    {
        throw std::runtime_error("no Release Info available");
    }
    return m_pRelease->getReleaseInfo(releaseName);
}

// NOT_DETECTED before a detection, DETECTED after a successful one, otherwise the code of the
// failure that ended it.
int32_t MetaInfoConfiguration::getMetaInfoError() const
{
    m_Logger << 1 << "MetaInfoConfiguration::getMetaInfoError";
    return m_MetaInfoError;
}

// The message of the exception that ended detection; empty after success.
std::string MetaInfoConfiguration::getStatusString() const
{
    m_Logger << 1 << "MetaInfoConfiguration::getStatusString";
    return m_StatusString;
}

// Tells that something stands at the description path of the folder, not that it can be read: a
// link or a folder of that name also gives true, and a detection then refuses it.
bool MetaInfoConfiguration::hasMetaInfoFile(const std::string& folder)
{
    return standsThere(folder + "/" + definitions::METAINFO_FILE_NAME);
}

// Reads the one description in the folder without testing variant or region and without following
// nested releases. A missing or refused description gives false rather than an exception.
bool MetaInfoConfiguration::isUserZuru(const std::string& folder)
{
    try
    {
        IniMap map("", false);
        MetaInfoConfiguration reader;
        reader.readDescription(ReleaseInfo(0, folder), map);
        // A missing file leaves the map empty, so hasSections is asked before the common section
        // is fetched.
        return map.hasSections() && value(map.getSection(SECTION_COMMON), KEY_USER_ZURU) == VALUE_TRUE;
    }
    catch (const std::exception& e)
    {
        orv::common::logging::Logger(LOG_CHANNEL) << 4 << "MetaInfoConfiguration::isUserZuru " << e.what();
        return false;
    }
}

} // namespace orv::velmora::system::swdownload::metainfo

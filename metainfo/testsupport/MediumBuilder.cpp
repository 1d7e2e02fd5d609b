/*
 * Builds a release folder for tests: the payload files and the description that lists and signs
 * them. The module methods write their payload at once and add a section with its size and SHA-1
 * digests, while the description is put together when signedPart(), text() or write() is called.
 * Keys and switches can therefore be changed up to that moment, and again before another write().
 * signedPart() inserts the checksum line before text() signs the result, so the signature covers
 * the checksum too.
 */
#include "metainfo/testsupport/MediumBuilder.h"

#include "metainfo/testsupport/TestFiles.h"

#include <cstdlib>
#include <stdexcept>

namespace orv::velmora::system::swdownload::metainfo::test
{

const char* const MediumBuilder::DEFAULT_VARIANT = "17206";

namespace
{
const char* const COMMON = "common";
const char* const CHECKSUM_KEY = "MetafileChecksum";
// Counts hexadecimal digits, so one signature key carries 16 bytes.
const size_t SIGNATURE_TAG_DIGITS = 32;

bool isImageType(const std::string& type)
{
    return type == "Application" || type == "Bootloader";
}
} // namespace

// Keeps a pointer to the key, which has to outlive the builder or be replaced with signWith(). The
// common section is added first, so it heads the description.
MediumBuilder::MediumBuilder(std::string releaseFolder, const TestSigningKey& metainfoKey)
    : m_Folder(std::move(releaseFolder)), m_pSigningKey(&metainfoKey)
{
    TestFiles::makeFolders(m_Folder);
    section(COMMON, {{"Release", "TestRelease"},
                     {"Vendor", "karvex"},
                     {"Variant", DEFAULT_VARIANT},
                     {"Region", "Europe"},
                     {"MUVersion", "0100"},
                     {"OrvBuildNumber", "1"}});
}

// Returns the first section of exactly this name, or a new empty one at the end. The reference is
// meant for immediate use, as adding another section may move the stored ones.
MediumBuilder::Section& MediumBuilder::findOrAdd(const std::string& name)
{
    for (Section& existing : m_Sections)
    {
        if (existing.m_Name == name)
        {
            return existing;
        }
    }
    m_Sections.push_back(Section{name, {}});
    return m_Sections.back();
}

MediumBuilder& MediumBuilder::common(const std::string& name, const std::string& value)
{
    return key(COMMON, name, value);
}

MediumBuilder& MediumBuilder::withoutCommon(const std::string& name)
{
    return withoutKey(COMMON, name);
}

// Replaces the value in place, so the key keeps its position, or appends a new key. Names are
// compared with case here although the reader ignores it: setting "release" next to "Release"
// yields two keys, which the reader refuses as repeated.
MediumBuilder& MediumBuilder::key(const std::string& sectionName, const std::string& name,
                                  const std::string& value)
{
    Section& target = findOrAdd(sectionName);
    for (auto& entry : target.m_Keys)
    {
        if (entry.first == name)
        {
            entry.second = value;
            return *this;
        }
    }
    target.m_Keys.emplace_back(name, value);
    return *this;
}

// An unknown section is added without keys and then appears as a bare header.
MediumBuilder& MediumBuilder::withoutKey(const std::string& sectionName, const std::string& name)
{
    Section& target = findOrAdd(sectionName);
    for (auto entry = target.m_Keys.begin(); entry != target.m_Keys.end(); ++entry)
    {
        if (entry->first == name)
        {
            target.m_Keys.erase(entry);
            break;
        }
    }
    return *this;
}

// Appends without looking for the name, unlike key(). Tests can so produce a repeated section, and
// later calls of key() change the first of them.
MediumBuilder& MediumBuilder::section(const std::string& name, const Keys& keys)
{
    m_Sections.push_back(Section{name, keys});
    return *this;
}

std::string MediumBuilder::sectionName(const std::string& device, const std::string& module,
                                       uint32_t hwVersion, const std::string& type)
{
    return device + "\\" + module + "\\" + std::to_string(hwVersion) + "\\default\\" + type;
}

std::string MediumBuilder::moduleFolder(const std::string& name) const
{
    // Drops the type behind the last backslash and turns the rest into a path:
    // "cpuplus\hmi\1\default\File" gives "cpuplus/hmi/1/default" below the release folder. Modules
    // that differ only in type share a folder.
    std::string folder = name.substr(0, name.rfind('\\'));
    for (char& c : folder)
    {
        c = c == '\\' ? '/' : c;
    }
    return m_Folder + "/" + folder;
}

MediumBuilder::Keys MediumBuilder::checkSumKeys(const std::string& content, uint64_t blockSize)
{
    Keys keys;
    // Makes one digest per block, the last over what remains: 10 bytes in blocks of 4 give
    // CheckSum, CheckSum1 and CheckSum2 for offsets 0, 4 and 8. The n == 0 condition gives empty
    // content one digest too. blockSize must not be 0, or the offset would stay in place for
    // non-empty content.
    for (uint64_t offset = 0, n = 0; offset < content.size() || n == 0; offset += blockSize, ++n)
    {
        const std::string name = n == 0 ? std::string("CheckSum") : "CheckSum" + std::to_string(n);
        keys.emplace_back(name, toHex(sha1Of(content.substr(offset, blockSize))));
    }
    return keys;
}

std::string MediumBuilder::hashesEntry(const std::string& name, const std::string& content)
{
    std::string text = "FileName = \"" + name + "\"\nFileSize = \"" + std::to_string(content.size()) + "\"\n";
    for (const auto& sum : checkSumKeys(content))
    {
        // The key is repeated without a number here, unlike in a module section. The blank line at
        // the end closes the entry.
        text += "CheckSum = \"" + sum.second + "\"\n";
    }
    return text + "\n";
}

// Adds the section shared by the copying modules and returns its name, with which a test can
// change single keys afterwards. recordContent is what size and digests are taken from: the file
// itself, or hashes.txt for a folder. sourceKey depends on the type.
std::string MediumBuilder::copyModule(const std::string& name, const std::string& sourceKey,
                                      const std::string& sourceName, const std::string& destination,
                                      const std::string& recordContent, uint32_t version)
{
    Keys keys{{"Version", std::to_string(version)},
              {sourceKey, sourceName},
              {"Destination", destination},
              {"FileSize", std::to_string(recordContent.size())}};
    for (const auto& sum : checkSumKeys(recordContent))
    {
        keys.push_back(sum);
    }
    section(name, keys);
    return name;
}

std::string MediumBuilder::fileModule(const std::string& device, const std::string& module,
                                      uint32_t hwVersion, const std::string& destination,
                                      const std::string& content, uint32_t version,
                                      const std::string& sourceName)
{
    const std::string name = sectionName(device, module, hwVersion, "File");
    TestFiles::write(moduleFolder(name) + "/" + sourceName, content);
    return copyModule(name, "Source", sourceName, destination, content, version);
}

std::string MediumBuilder::imageModule(const std::string& device, const std::string& module,
                                       uint32_t hwVersion, const std::string& type,
                                       const std::string& destination, const std::string& image,
                                       uint32_t version, const std::string& fileName)
{
    const std::string name = sectionName(device, module, hwVersion, type);
    TestFiles::write(moduleFolder(name) + "/" + fileName, image);
    return copyModule(name, "FileName", fileName, destination, image, version);
}

// The section describes hashes.txt, not the files: its FileSize and digests are those of the list,
// which in turn holds the size and digests of each file.
std::string MediumBuilder::dirModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                                     const std::string& destination, const Files& files, uint32_t version,
                                     const std::string& sourceName)
{
    const std::string name = sectionName(device, module, hwVersion, "Dir");
    const std::string folder = moduleFolder(name) + "/" + sourceName;
    std::string hashes;
    for (const auto& entry : files)
    {
        TestFiles::write(folder + "/" + entry.first, entry.second);
        hashes += hashesEntry(entry.first, entry.second);
    }
    TestFiles::write(folder + "/hashes.txt", hashes);
    return copyModule(name, "Source", sourceName, destination, hashes, version);
}

std::string MediumBuilder::archiveModule(const std::string& device, const std::string& module,
                                         uint32_t hwVersion, const std::string& type,
                                         const std::string& destination, const Files& files, uint32_t version,
                                         const std::string& archiveName)
{
    const std::string name = sectionName(device, module, hwVersion, type);
    const std::string archive = moduleFolder(name) + "/" + archiveName;
    // The files are laid out beside the archive and removed after packing, so the medium keeps
    // only the archive.
    std::string staging = archive + ".staging";
    for (const auto& entry : files)
    {
        TestFiles::write(staging + "/" + entry.first, entry.second);
    }
    TestFiles::makeFolders(staging);
    TestFiles::makeFolders(moduleFolder(name));
    // The unit extracts ustar archives only.
    std::vector<std::string> arguments{"-czf",      archive, "--format=ustar", "--owner=0",
                                       "--group=0", "-C",    staging};
    for (const auto& entry : files)
    {
        arguments.push_back(entry.first);
    }
    TestFiles::run("tar", arguments);
    TestFiles::run("rm", {"-rf", staging});
    // The archive is read back because size and digests cover the packed bytes, which exist only
    // after tar has run.
    return copyModule(name, isImageType(type) ? "FileName" : "Source", archiveName, destination,
                      TestFiles::read(archive), version);
}

std::string MediumBuilder::deleteModule(const std::string& device, const std::string& module,
                                        uint32_t hwVersion, const std::string& type,
                                        const std::vector<std::string>& entries)
{
    const std::string name = sectionName(device, module, hwVersion, type);
    Keys keys;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        // Numbering goes Entry, Entry2, Entry3, unlike the digests, where CheckSum1 follows
        // CheckSum.
        keys.emplace_back(i == 0 ? std::string("Entry") : "Entry" + std::to_string(i + 1), entries[i]);
    }
    section(name, keys);
    return name;
}

// Puts the script directly into the release folder, executable, and its three keys into the
// section of the device. The digest covers the whole content, not blocks. A second call for the
// same device and phase replaces the keys.
MediumBuilder& MediumBuilder::script(const std::string& device, bool post, const std::string& fileName,
                                     const std::string& content, uint32_t maxTimeSeconds)
{
    const std::string prefix = post ? "scriptPost" : "scriptPre";
    TestFiles::write(m_Folder + "/" + fileName, content, 0755);
    key(device, prefix, fileName);
    key(device, prefix + "MaxTime", std::to_string(maxTimeSeconds));
    return key(device, prefix + "Checksum", toHex(sha1Of(content)));
}

MediumBuilder& MediumBuilder::file(const std::string& relativePath, const std::string& content)
{
    TestFiles::write(m_Folder + "/" + relativePath, content);
    return *this;
}

MediumBuilder& MediumBuilder::file(const std::string& relativePath, const Bytes& content)
{
    // Passes the bytes through a string by their range, so zero bytes are kept.
    return file(relativePath, std::string(content.begin(), content.end()));
}

MediumBuilder& MediumBuilder::crlf(bool on)
{
    m_Crlf = on;
    return *this;
}

MediumBuilder& MediumBuilder::alternativeSignatureNumbering(bool on)
{
    m_AlternativeNumbering = on;
    return *this;
}

MediumBuilder& MediumBuilder::unsignedDescription(bool on)
{
    m_Unsigned = on;
    return *this;
}

MediumBuilder& MediumBuilder::withoutChecksumLine(bool on)
{
    m_WithoutChecksumLine = on;
    return *this;
}

// Stores the address only, so the key must live until the last text() or write().
MediumBuilder& MediumBuilder::signWith(const TestSigningKey& signingKey)
{
    m_pSigningKey = &signingKey;
    return *this;
}

// The text goes behind everything else as it is: it is not signed and its line ends are not
// converted.
MediumBuilder& MediumBuilder::trailer(const std::string& text)
{
    m_Trailer = text;
    return *this;
}

// Puts a CR before each LF, so callers pass text with plain LF and convert it once.
std::string MediumBuilder::withLineEnds(const std::string& text) const
{
    if (!m_Crlf)
    {
        return text;
    }
    std::string out;
    for (char c : text)
    {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

std::string MediumBuilder::sectionLines(const Section& section) const
{
    std::string lines = "[" + section.m_Name + "]\n";
    for (const auto& entry : section.m_Keys)
    {
        lines += entry.first + " = \"" + entry.second + "\"\n";
    }
    return withLineEnds(lines);
}

std::string MediumBuilder::signedPart() const
{
    // Text up to and including the first common section goes to before, the rest to after. The
    // flag is set after the section has been added, which is what puts the common section itself
    // into before.
    std::string before;
    std::string after;
    bool commonSeen = false;
    bool hasChecksumKey = false;
    for (const Section& section : m_Sections)
    {
        (commonSeen ? after : before) += sectionLines(section);
        if (section.m_Name == COMMON)
        {
            commonSeen = true;
            for (const auto& entry : section.m_Keys)
            {
                hasChecksumKey = hasChecksumKey || entry.first == CHECKSUM_KEY;
            }
        }
    }
    // A checksum key set by the test stays as it is, so a wrong value can be put on the medium.
    // Without a common section there is no place for the line.
    if (!commonSeen || hasChecksumKey || m_WithoutChecksumLine)
    {
        return before + after;
    }
    // The line closes the common section; its digest covers everything signed but itself.
    const std::string line =
        withLineEnds(std::string(CHECKSUM_KEY) + " = \"" + toHex(sha1Of(before + after)) + "\"\n");
    return before + line + after;
}

std::string MediumBuilder::text() const
{
    const std::string signedText = signedPart();
    if (m_Unsigned)
    {
        return signedText + m_Trailer;
    }
    const std::string hex = toHex(m_pSigningKey->sign(signedText));
    std::string signature = "[Signature]\n";
    // A signature of 128 bytes has 256 digits and gives 8 keys: signature1 to signature8, or
    // signature followed by signature1 to signature7 with the alternative numbering. A last piece
    // may be shorter, as substr stops at the end.
    for (size_t i = 0; i * SIGNATURE_TAG_DIGITS < hex.size(); ++i)
    {
        const std::string name = m_AlternativeNumbering
                                     ? (i == 0 ? std::string("signature") : "signature" + std::to_string(i))
                                     : "signature" + std::to_string(i + 1);
        signature += name + " = \"" + hex.substr(i * SIGNATURE_TAG_DIGITS, SIGNATURE_TAG_DIGITS) + "\"\n";
    }
    // signedText already has its final line ends. Converting it again would change the signed
    // bytes and double each CR.
    return signedText + withLineEnds(signature) + m_Trailer;
}

std::string MediumBuilder::write() const
{
    const std::string path = getMetaInfoPath();
    TestFiles::write(path, text());
    return path;
}

} // namespace orv::velmora::system::swdownload::metainfo::test

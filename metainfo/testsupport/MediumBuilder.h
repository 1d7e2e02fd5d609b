#pragma once

#include "metainfo/testsupport/TestSigningKey.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo::test
{

/**
 * Builds a release folder as an update medium carries it: "metainfo2.txt" with a
 * "[common]" section, module sections "device\module\hw\default\Type" with their payload
 * files, a "MetafileChecksum" line and a "[Signature]" section made with the metainfo key.
 * Payloads are written as they are added; write() writes the description. A test states only
 * what differs from the defaults:
 *
 *     MediumBuilder medium("/media/usb0/release1", metainfoKey);
 *     medium.fileModule("cpuplus", "hmi", 1, "/orv/hmi/app.bin", "payload");
 *     medium.write();
 */
class MediumBuilder
{
public:
    using Keys = std::vector<std::pair<std::string, std::string>>;
    /// Every file name in a folder payload and its content.
    using Files = std::map<std::string, std::string>;

    /// The default common keys; the unit's default variant id.
    static const char* const DEFAULT_VARIANT;
    static const uint64_t BLOCK_SIZE = 524288;

    /// The release folder (created) and the metainfo key that signs the description.
    MediumBuilder(std::string releaseFolder, const TestSigningKey& metainfoKey);

    const std::string& getFolder() const { return m_Folder; }
    std::string getMetaInfoPath() const { return m_Folder + "/metainfo2.txt"; }

    /// Sets a key of "[common]" (replacing its value, keeping its place).
    MediumBuilder& common(const std::string& key, const std::string& value);
    /// Removes a key of "[common]".
    MediumBuilder& withoutCommon(const std::string& key);
    /// Sets a key of any section, appending the section when it is new.
    MediumBuilder& key(const std::string& section, const std::string& key, const std::string& value);
    /// Removes a key of any section.
    MediumBuilder& withoutKey(const std::string& section, const std::string& key);
    /// Appends a section with the keys as given (an empty list gives a bare header).
    MediumBuilder& section(const std::string& name, const Keys& keys = Keys());

    /// "device\module\hw\default\type".
    static std::string sectionName(const std::string& device, const std::string& module, uint32_t hwVersion,
                                   const std::string& type);
    /// A "File" section copying one payload file to the destination; returns the section name.
    std::string fileModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                           const std::string& destination, const std::string& content, uint32_t version = 1,
                           const std::string& sourceName = "payload.bin");
    /// An "Application" or "Bootloader" section flashing the image; returns the section name.
    std::string imageModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                            const std::string& type, const std::string& destination, const std::string& image,
                            uint32_t version = 1, const std::string& fileName = "image.bin");
    /// A "Dir" section copying a folder of files listed in its "hashes.txt".
    std::string dirModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                          const std::string& destination, const Files& files, uint32_t version = 1,
                          const std::string& sourceName = "payload");
    /// A section of the type whose payload is a tar.gz archive of the files (made with tar).
    std::string archiveModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                              const std::string& type, const std::string& destination, const Files& files,
                              uint32_t version = 1, const std::string& archiveName = "payload.tar.gz");
    /// A "DeleteFiles" or "DeleteDirs" section with one "Entry" key per list.
    std::string deleteModule(const std::string& device, const std::string& module, uint32_t hwVersion,
                             const std::string& type, const std::vector<std::string>& entries);
    /// A pre- or post-script of the device section, its file in the release folder.
    MediumBuilder& script(const std::string& device, bool post, const std::string& fileName,
                          const std::string& content, uint32_t maxTimeSeconds = 60);
    /// A file of the medium, relative to the release folder (a key file, a stray payload).
    MediumBuilder& file(const std::string& relativePath, const std::string& content);
    MediumBuilder& file(const std::string& relativePath, const Bytes& content);

    /// Lines end with CR LF instead of LF.
    MediumBuilder& crlf(bool on = true);
    /// The signature keys "signature", "signature1" ... "signature7".
    MediumBuilder& alternativeSignatureNumbering(bool on = true);
    /// Without a signature section.
    MediumBuilder& unsignedDescription(bool on = true);
    /// Without a "MetafileChecksum" line.
    MediumBuilder& withoutChecksumLine(bool on = true);
    /// Signs with another key than the metainfo key.
    MediumBuilder& signWith(const TestSigningKey& key);
    /// Text appended after the signature section (or at the end of an unsigned one).
    MediumBuilder& trailer(const std::string& text);

    /// The part the signature covers, with its checksum line.
    std::string signedPart() const;
    /// The whole description.
    std::string text() const;
    /// Writes the description; returns its path.
    std::string write() const;

    /// The SHA-1 of each block of content as "CheckSum", "CheckSum1", ... keys.
    static Keys checkSumKeys(const std::string& content, uint64_t blockSize = BLOCK_SIZE);
    /// One record of a "hashes.txt" list.
    static std::string hashesEntry(const std::string& name, const std::string& content);

private:
    struct Section
    {
        std::string m_Name;
        Keys m_Keys;
    };

    Section& findOrAdd(const std::string& name);
    std::string moduleFolder(const std::string& sectionName) const;
    std::string sectionLines(const Section& section) const;
    std::string withLineEnds(const std::string& text) const;
    std::string copyModule(const std::string& section, const std::string& sourceKey,
                           const std::string& sourceName, const std::string& destination,
                           const std::string& recordContent, uint32_t version);

    std::string m_Folder;
    const TestSigningKey* m_pSigningKey;
    std::vector<Section> m_Sections;
    std::string m_Trailer;
    bool m_Crlf = false;
    bool m_AlternativeNumbering = false;
    bool m_Unsigned = false;
    bool m_WithoutChecksumLine = false;
};

} // namespace orv::velmora::system::swdownload::metainfo::test

/*
 * Decides whether a parsed metafile may be used, by testing its sections and variant, its checksum
 * and its signature. For the signature, checkMetaFileSignature goes through the key file locations
 * in order; checkInstallRights loads the key of one location, verifies it with the root key and
 * lets checkSignature test the metafile, and the first success ends the search. A problem with one
 * location is logged and leads to the next, while a failed check as a whole leaves as
 * runtime_error. isSkippingSignature answers separately whether the metafile holds nothing but
 * personalpoi content, and checkMetaFileSignature takes such a decision as an argument. The
 * methods share the metafile, the hardware facts and the root key source given to the constructor,
 * and do not change them.
 */
#include "metainfo/MetaInfoChecks.h"

#include "files/PathUtils.h"
#include "files/crypto/CryptoLib.h"
#include "files/keys/KeyLocations.h"
#include "files/slist/ExceptionList.h"
#include "foundation/TextUtils.h"
#include "metainfo/MetaInfoParser.h"
#include "metainfo/VariantTags.h"
#include "platform/common/os/FileDescriptor.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/api/ServicePaths.h"
#include "trusted/TrustedKeyProxy.h"

#include <cctype>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::metainfo
{

using orv::common::ini::IniMap;
using orv::common::ini::IniMapSection;
using orv::common::logging::Logger;
using orv::velmora::common::HardwareVersionInfo;
using utils::TrustedKey;

const char* const MetaInfoChecks::TEXT_INVALID_PATH = "Parse error, metafile is corrupt - invalid path";

namespace
{

const char* const SECTION_COMMON = "common";
const char* const SECTION_SIGNATURE = "Signature";
const char* const SECTION_PERSONAL_POI = "personalpoi";
const char* const SECTION_RELEASE_PREFIX = "common_Release_";
const char* const KEY_SKIP_META_CHECKSUM = "SkipMetaChecksum";
const char* const KEY_METAFILE_CHECKSUM = "MetafileChecksum";
const char* const KEY_SIGNATURE = "signature";
const char* const VALUE_TRUE = "true";
const char* const KEY_FILE_NAME = "Metainfo_key_public_signed.bin";

const size_t CHECKSUM_DIGITS = 40;
// One signature tag carries 32 hexadecimal digits, which are 16 bytes or four 32-bit words.
// getMetaFileSignature reads it as bytes and parseSignatureSection as words.
const size_t SIGNATURE_TAG_DIGITS = 32;
// The 288 bytes of a key file are 160 bytes of key and then 128 bytes of signature over them. The
// key itself is 128 bytes of modulus followed by 32 bytes of exponent.
const size_t KEY_PART_SIZE = 160;
const size_t MODULUS_SIZE = 128;

// Module section types; the plan builder's parser table knows no others.
const char* const MODULE_TYPES[] = {"Application", "Bootloader", "File", "Dir", "DeleteFiles", "DeleteDirs"};
// Keys of a module section that name files of the release and places on the unit.
const char* const SOURCE_KEYS[] = {"FileName", "Source"};
const char* const DESTINATION_KEYS[] = {"Destination", "DeleteFilesBeforeCopy"};
const char* const ENTRY_KEY = "Entry";
const char* const SCRIPT_KEY_PREFIX = "script";

// Surrounding quotes are removed, and an absent key reads as empty text.
std::string value(const IniMapSection& section, const std::string& key)
{
    const auto found = section.find(key);
    return found != section.end() ? utils::unquote(found->second) : std::string();
}

// Digits alone count: empty text, "+1" and "-1" are no numbers. The empty case matters for
// "common_Release_" without a number behind it.
bool isNumber(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (char c : text)
    {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 127 can have.
        if (!std::isdigit(static_cast<unsigned char>(c)))
        {
            return false;
        }
    }
    return true;
}

// Empty items are kept: "a;b;" gives "a", "b" and an empty item, and empty text gives one empty
// item.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    size_t start = 0;
    // Equality is included so that the empty item after a closing semicolon is still reached.
    // After the last item start lies past the size and the loop ends.
    while (start <= text.size())
    {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
        {
            end = text.size();
        }
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           MetaInfoParser::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Bytes of the hexadecimal text, two digits each.
void hexToBytes(const std::string& text, size_t count, uint8_t* out)
{
    // The text must hold at least twice count digits, which the callers test beforehand; no length
    // is checked here. "0aff" with count 2 gives the bytes 0x0a and 0xff.
    for (size_t i = 0; i < count; ++i)
    {
        out[i] = static_cast<uint8_t>(utils::asciiHexToBin(text.c_str() + 2 * i, 2));
    }
}

// Returns exactly KEY_FILE_SIZE bytes or throws. getInitialMetaInfoKey cuts the result at fixed
// offsets and relies on that size.
std::vector<uint8_t> readKeyFile(const std::string& path)
{
    // Without blocking: only a regular file is a key file.
    const orv::common::os::FileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status;
    // The status is taken from the open descriptor and not from the path, so type and size belong
    // to the very file that is read below.
    if (file.get() < 0 || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        throw std::runtime_error("file couldn't be opened");
    }
    if (status.st_size != static_cast<off_t>(MetaInfoChecks::KEY_FILE_SIZE))
    {
        throw std::runtime_error("file has to be 288 bytes long");
    }
    std::vector<uint8_t> bytes(MetaInfoChecks::KEY_FILE_SIZE);
    // The two halves, bytes 0 to 159 and 160 to 287, are read separately so that the error text
    // can tell which of them failed.
    const struct
    {
        size_t from;
        size_t to;
        const char* error;
    } parts[] = {{0, KEY_PART_SIZE, "can't read from public key file"},
                 {KEY_PART_SIZE, MetaInfoChecks::KEY_FILE_SIZE, "can't read from signature file"}};
    for (const auto& part : parts)
    {
        // A read may deliver fewer bytes than asked for, so the loop continues behind what has
        // already arrived.
        for (size_t filled = part.from; filled < part.to;)
        {
            const ssize_t count = read(file.get(), bytes.data() + filled, part.to - filled);
            // A signal interrupted the call before data was transferred; the same range is asked
            // for again.
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            // Zero means that the file ended sooner than its size promised. It has to count as an
            // error, or the loop would never finish.
            if (count <= 0)
            {
                throw std::runtime_error(part.error);
            }
            filled += static_cast<size_t>(count);
        }
    }
    return bytes;
}

// Handed to the constructor as a function, so the key is fetched when getInitialMetaInfoKey needs
// it, inside that method's try block, and not when the object is created.
TrustedKey rootKeyOfTrustedServices()
{
    utils::TrustedKeyProxy proxy;
    return proxy.getTrustedKey(utils::TrustedKeyProxy::FPRK);
}

} // namespace

// Uses the unit's own hardware file and root key; the other constructor lets the caller supply
// both.
MetaInfoChecks::MetaInfoChecks(const IniMap& metaInfo)
    : MetaInfoChecks(metaInfo,
                     HardwareVersionInfo(orv::velmora::common::HardwareVersionInfoImpl::EEPROM_INI_PATH),
                     &rootKeyOfTrustedServices)
{
}

MetaInfoChecks::MetaInfoChecks(const IniMap& metaInfo, const HardwareVersionInfo& hardware,
                               RootKeySource rootKeySource)
    : m_Logger("orv.system.zuru.planbuilder"), m_MetaInfo(metaInfo), m_Hardware(hardware),
      m_RootKeySource(std::move(rootKeySource))
{
}

std::string MetaInfoChecks::getVariantId() const
{
    return m_Hardware.getVariantId();
}

void MetaInfoChecks::checkValidRelease() const
{
    m_Logger << 1 << "checkValidRelease called";
    // The first failing test sets the text. The order matters: the variant is looked up in
    // common->second, which may be touched only after the section is known to exist.
    const char* error = nullptr;
    const auto common = m_MetaInfo.findSection(SECTION_COMMON);
    if (!m_MetaInfo.hasSections())
    {
        error = "Parse error, metafile is corrupt";
    }
    else if (common == m_MetaInfo.end())
    {
        error = "Parse error, no common section inside metafile";
    }
    else if (!checkVariant(common->second, true))
    {
        error = "Wrong Variant";
    }
    if (error != nullptr)
    {
        m_Logger << 5 << error;
        throw std::runtime_error(error);
    }
}

bool MetaInfoChecks::checkVariant(const IniMapSection& keys, bool variantRequired) const
{
    m_Logger << 1 << "checkVariant called";
    // Module sections without tags serve every unit; the common section must name one.
    switch (testVariantTags(keys, getVariantId(), m_Logger))
    {
    case VariantAnswer::NO_KEY:
        return !variantRequired;
    // SKIP passes like a match, whether or not the section is required to name a variant.
    case VariantAnswer::SKIP:
    case VariantAnswer::MATCH:
        return true;
    case VariantAnswer::NO_MATCH:
        break;
    }
    return false;
}

// Without the key the result is a digest of zero bytes, and checkMetaFileChecksum compares against
// that unless the metafile sets SkipMetaChecksum. A text that is too short throws.
std::vector<uint8_t> MetaInfoChecks::getMetaFileCheckSum(const IniMapSection& common)
{
    std::vector<uint8_t> checksum(cryptolib::DIGEST_SIZE, 0);
    const auto found = common.find(KEY_METAFILE_CHECKSUM);
    if (found == common.end())
    {
        return checksum;
    }
    const std::string text = utils::unquote(found->second);
    if (text.size() < CHECKSUM_DIGITS)
    {
        // Refused before a digit is read: the digits would be taken from past the text.
        throw std::runtime_error("utils::asciiHexToBin - invalid value");
    }
    hexToBytes(text, checksum.size(), checksum.data());
    return checksum;
}

// Says whether a section may appear in a metafile that holds personalpoi content alone: the frame
// sections, the numbered release sections, or a module section of personalpoi. Names are compared
// exactly here, so another spelling counts as foreign.
bool MetaInfoChecks::isPersonalPoiSection(const std::string& name) const
{
    static const char* const FRAME_SECTIONS[] = {"common", "Common", "signature", "Signature",
                                                 SECTION_PERSONAL_POI};
    for (const char* frame : FRAME_SECTIONS)
    {
        if (name == frame)
        {
            return true;
        }
    }
    const std::string releasePrefix = SECTION_RELEASE_PREFIX;
    // compare also copes with a name shorter than the prefix and then reports a difference.
    // "common_Release_12" is accepted; "common_Release_" and "common_Release_1a" are not.
    if (name.compare(0, releasePrefix.size(), releasePrefix) == 0)
    {
        return isNumber(name.substr(releasePrefix.size()));
    }
    // personalpoi\module\hardware version\default\type
    const std::vector<std::string> parts = utils::split(name, '\\');
    // "personalpoi\nav\0\default\File" passes as far as its type, which the loop below looks up.
    // The size test must stand first, since the other tests index into parts.
    if (parts.size() != 5 || parts[0] != SECTION_PERSONAL_POI || parts[1].empty() || !isNumber(parts[2]) ||
        parts[3] != "default")
    {
        return false;
    }
    for (const char* type : MODULE_TYPES)
    {
        if (parts[4] == type)
        {
            return true;
        }
    }
    return false;
}

// Tests the places a module section names, both in the release and on the unit. It throws on the
// first path that staysInFolder refuses, and a normal return means that none was refused.
void MetaInfoChecks::checkPersonalPoiPaths() const
{
    for (const auto& section : m_MetaInfo)
    {
        const std::string& name = section.first;
        const size_t lastSeparator = name.rfind('\\');
        // A name without a separator, such as "common", is no module section and is left out.
        if (lastSeparator == std::string::npos)
        {
            continue;
        }
        // Cuts off the type. For "personalpoi\nav\0\default\File" and the source "a.bin" the path
        // tested is "personalpoi\nav\0\default/a.bin".
        const std::string folder = name.substr(0, lastSeparator);
        std::vector<std::string> paths;
        for (const char* key : SOURCE_KEYS)
        {
            const auto found = section.second.find(key);
            if (found != section.second.end())
            {
                paths.push_back(folder + "/" + utils::unquote(found->second));
            }
        }
        // Destinations are places on the unit, so they are tested as written and not joined to the
        // folder. One key may hold several, separated by semicolons, and an absent key contributes
        // one empty item.
        for (const char* key : DESTINATION_KEYS)
        {
            for (const std::string& item : splitList(value(section.second, key)))
            {
                paths.push_back(item);
            }
        }
        // Entry keys are matched by their beginning, for example "Entry1" or "entry_a", so every
        // key of the section has to be looked at instead of a lookup by name.
        for (const auto& key : section.second)
        {
            if (startsWithIgnoringCase(key.first, ENTRY_KEY))
            {
                for (const std::string& item : splitList(utils::unquote(key.second)))
                {
                    paths.push_back(item);
                }
            }
        }
        for (const std::string& path : paths)
        {
            if (!utils::staysInFolder(path))
            {
                m_Logger << 5 << "isSkippingSignature: path '" << path << "' of section '" << name
                         << "' leaves its folder";
                throw std::runtime_error(TEXT_INVALID_PATH);
            }
        }
    }
}

// True needs a "personalpoi" section, no foreign section and no script key. A conflict gives
// false, which is a normal answer; a path that leaves its folder is an error and throws.
bool MetaInfoChecks::isSkippingSignature() const
{
    m_Logger << 1 << "isSkippingSignature called";
    if (m_MetaInfo.findSection(SECTION_PERSONAL_POI) == m_MetaInfo.end())
    {
        return false;
    }
    m_Logger << 2 << "isSkippingSignature"
             << ": Found section 'personalpoi' in update container.";
    for (const auto& section : m_MetaInfo)
    {
        if (!isPersonalPoiSection(section.first))
        {
            m_Logger << 2 << "isSkippingSignature"
                     << " personalpoi is not the only update ( conflict with '" << section.first << "')";
            return false;
        }
        // Even a permitted section rules out skipping when one of its keys begins with "script" in
        // upper or lower case, for instance "Script1".
        for (const auto& key : section.second)
        {
            if (startsWithIgnoringCase(key.first, SCRIPT_KEY_PREFIX))
            {
                m_Logger << 2 << "isSkippingSignature"
                         << " personalpoi is not the only update ( conflict with '" << section.first
                         << "' key '" << key.first << "')";
                return false;
            }
        }
    }
    // Comes last, because the path rules are meant for metafiles that passed the tests above. For
    // others the method has already returned false, and their paths raise no error here.
    checkPersonalPoiPaths();
    return true;
}

// Reports problems through the log and not by exception: when the root key, the file or its
// signature fails, the caller receives a default TrustedKey.
TrustedKey MetaInfoChecks::getInitialMetaInfoKey(const std::string& keyFilePath) const
{
    m_Logger << 1 << "getInitialMetaInfoKey called";
    const Logger logger("orv.system.zuru.MetaInfoKey");
    try
    {
        const TrustedKey rootKey = m_RootKeySource();
        const std::vector<uint8_t> bytes = readKeyFile(keyFilePath);
        const std::vector<uint8_t> keyPart(bytes.begin(), bytes.begin() + KEY_PART_SIZE);
        const std::vector<uint8_t> signature(bytes.begin() + KEY_PART_SIZE, bytes.end());
        // The signature covers the 160 key bytes and is verified with the root key. It must hold
        // before modulus and exponent are taken from those bytes.
        if (!cryptolib::verifySignature(cryptolib::HASH_SHA1, cryptolib::ENCODING_PKCS1_V15, true, keyPart,
                                        signature, rootKey.exponent, rootKey.modulus, false))
        {
            throw std::runtime_error("signature of key file invalid");
        }
        logger << 3 << "key successfully read from file";
        // The file has the modulus first, but TrustedKey takes the exponent first: bytes 128 to
        // 159 and then bytes 0 to 127.
        return TrustedKey{std::vector<uint8_t>(keyPart.begin() + MODULUS_SIZE, keyPart.end()),
                          std::vector<uint8_t>(keyPart.begin(), keyPart.begin() + MODULUS_SIZE)};
    }
    catch (const std::exception& e)
    {
        logger << 5 << e.what();
    }
    return TrustedKey();
}

// Joins the signature from tags of 16 bytes each. If the section is missing the result is zero
// bytes; a tag of the wrong length throws.
std::vector<uint8_t> MetaInfoChecks::getMetaFileSignature() const
{
    m_Logger << 1 << "getMetaFileSignature called";
    const Logger logger("orv.system.zuru.GetMetaFileSignature");
    std::vector<uint8_t> signature(SIGNATURE_SIZE, 0);
    const auto section = m_MetaInfo.findSection(SECTION_SIGNATURE);
    if (section == m_MetaInfo.end())
    {
        return signature;
    }
    const IniMapSection& keys = section->second;
    const size_t blockSize = SIGNATURE_TAG_DIGITS / 2;
    bool alternative = false;
    for (size_t i = 0; i < SIGNATURE_SIZE / blockSize; ++i)
    {
        std::string key = KEY_SIGNATURE + std::to_string(i + 1);
        // The format is settled in the first round and holds for the rest: a key "signature"
        // without a number shifts the numbering by one. For i = 2 the key is "signature3" normally
        // and "signature2" in the alternative, and both fill bytes 32 to 47.
        if (i == 0 && keys.find(KEY_SIGNATURE) != keys.end())
        {
            logger << 3 << "Alternative signature section format found: Use this";
            alternative = true;
        }
        if (alternative)
        {
            key = i == 0 ? std::string(KEY_SIGNATURE) : KEY_SIGNATURE + std::to_string(i);
        }
        const auto found = keys.find(key);
        if (found == keys.end())
        {
            logger << 5 << "Error keyName " << key << " not found!!";
            // The 16 bytes of a missing tag stay zero and the remaining tags keep their places.
            // The decision is left to the verification.
            continue;
        }
        const std::string text = utils::unquote(found->second);
        // The length must match exactly, because hexToBytes reads 32 digits without looking for
        // the end of the text.
        if (text.size() != SIGNATURE_TAG_DIGITS)
        {
            throw std::runtime_error("Parse error, invalid signature tag");
        }
        hexToBytes(text, blockSize, signature.data() + blockSize * i);
    }
    return signature;
}

// Asks the exception list first and then, unless that lifts the check, verifies the metafile with
// the same key. The list counts only if its own signature holds, the PELIX string is not empty and
// the list covers it.
bool MetaInfoChecks::checkSignature(const MetaInfoParser& parser, const TrustedKey& key,
                                    const std::string& pelixString) const
{
    m_Logger << 1 << "checkSignature called";
    const Logger logger("orv.system.zuru.checkSignature");
    bool skip = false;
    // The list is optional. Whatever goes wrong with it is logged, skip stays false, and the
    // ordinary verification below still takes place.
    try
    {
        const fenu::data::ExceptionList list(fenu::data::ExceptionList::getInstalledPath());
        if (!list.verifySignature(key.exponent, key.modulus))
        {
            logger << 5 << "Signature of exception list is invalid.";
        }
        else
        {
            logger << 3 << "Signature of exception list is valid.";
            if (pelixString.empty())
            {
                logger << 3 << "PELIX string is empty, ignore exception list.";
            }
            else if (list.coversPelixString(pelixString))
            {
                logger << 3 << "Exception list covers PELIX string, consider exception list.";
                // Being covered is not enough; the list must also carry the setting that lifts the
                // check.
                skip = list.isSkipSignatureCheck();
                logger << 3 << "SkipSignatureCheck = \"" << (skip ? "true" : "false") << "\""
                       << (skip ? ", will not check signature of metainfo2.txt file."
                                : ", will check signature of metainfo2.txt file.");
            }
            else
            {
                logger << 3 << "Exception list does not cover PELIX string, ignore exception list.";
            }
        }
    }
    catch (const std::exception& e)
    {
        logger << 5 << "No valid exception list available." << e.what();
    }
    if (skip)
    {
        return true;
    }
    // Stands outside the try block, so a malformed signature tag leaves this method as an
    // exception and is caught by checkInstallRights.
    const bool valid = parser.verifyMetaFileSignature(key, getMetaFileSignature());
    if (valid)
    {
        logger << 3 << "Signature of metainfo2.txt is valid.";
    }
    else
    {
        logger << 5 << "Signature of metainfo2.txt is invalid.";
    }
    return valid;
}

// Turns exceptions into false so that checkMetaFileSignature can go on to the next location. A
// malformed signature tag therefore shows up in the log, while the caller in the end sees the
// general signature error.
bool MetaInfoChecks::checkInstallRights(const MetaInfoParser& parser, const std::string& pelixString,
                                        const std::string& keyFilePath) const
{
    m_Logger << 1 << "checkInstallRights called";
    try
    {
        return checkSignature(parser, getInitialMetaInfoKey(keyFilePath), pelixString);
    }
    catch (const std::exception& e)
    {
        Logger("orv.system.zuru.checkInstallRights") << 5 << "Check Signature failed." << e.what();
    }
    return false;
}

// Returns the tags as 32-bit words instead of bytes. The words of a missing tag stay zero, as does
// everything if the section is absent.
std::vector<uint32_t> MetaInfoChecks::parseSignatureSection() const
{
    m_Logger << 1 << "parseSignatureSection called";
    std::vector<uint32_t> words(SIGNATURE_WORDS, 0);
    const auto section = m_MetaInfo.findSection(SECTION_SIGNATURE);
    if (section == m_MetaInfo.end())
    {
        return words;
    }
    const size_t wordsPerTag = 4;
    const size_t digitsPerWord = 8;
    for (size_t n = 1; n <= SIGNATURE_WORDS / wordsPerTag; ++n)
    {
        const auto found = section->second.find(KEY_SIGNATURE + std::to_string(n));
        if (found == section->second.end())
        {
            continue;
        }
        const std::string text = utils::unquote(found->second);
        if (text.size() != SIGNATURE_TAG_DIGITS)
        {
            throw std::runtime_error("Parse error, invalid signature tag");
        }
        for (size_t w = 0; w < wordsPerTag; ++w)
        {
            // Each word takes eight digits. For n = 2 and w = 1 these are digits 8 to 15 of
            // "signature2", stored in words[5].
            words[wordsPerTag * (n - 1) + w] =
                utils::asciiHexToBin(text.c_str() + digitsPerWord * w, digitsPerWord);
        }
    }
    return words;
}

std::string MetaInfoChecks::checkMetaFileChecksum(const MetaInfoParser& parser) const
{
    // Static because common is a reference and needs an object that outlives this choice.
    static const IniMapSection NO_KEYS{orv::common::ini::CaseStringLess(false)};
    const auto found = m_MetaInfo.findSection(SECTION_COMMON);
    const IniMapSection& common = found != m_MetaInfo.end() ? found->second : NO_KEYS;
    const bool skipMeta = value(common, KEY_SKIP_META_CHECKSUM) == VALUE_TRUE;
    // Read even when the comparison is skipped, since the result is returned as text. A checksum
    // that is too short therefore throws in both cases.
    const std::vector<uint8_t> expected = getMetaFileCheckSum(common);
    if (!skipMeta && !parser.isMetafileChecksumEqual(expected))
    {
        throw std::runtime_error("Parse error, invalid metainfo checksum");
    }
    static const char* const DIGITS = "0123456789ABCDEF";
    std::string crc;
    for (uint8_t byte : expected)
    {
        // The high half of the byte comes first: 0x3f gives "3F".
        crc += DIGITS[byte >> 4];
        crc += DIGITS[byte & 15];
    }
    m_Logger << 2 << "Metainfo Checksum: " << crc;
    // This is the checksum named in the metafile, not a computed one. When the comparison was
    // skipped, the two may differ.
    return crc;
}

std::vector<uint32_t> MetaInfoChecks::checkMetaFileSignature(const MetaInfoParser& parser,
                                                             const std::string& pelixString,
                                                             bool skipSignature) const
{
    // The skipped case returns an empty list, which a caller can tell from a verified signature:
    // that one has SIGNATURE_WORDS entries.
    if (skipSignature)
    {
        m_Logger << 2 << "parseCommonSection"
                 << " Signature is skipped.";
        return {};
    }
    // The first location that passes ends the search. One that fails has no effect on the next,
    // and the error below is reached when none has passed.
    for (const KeyFileLocation& location : getKeyFileLocations())
    {
        m_Logger << 3 << location.m_LogText;
        if (checkInstallRights(parser, pelixString, location.m_Path))
        {
            return parseSignatureSection();
        }
    }
    throw std::runtime_error("Parse error, invalid metainfo signature");
}

// The order is the order of the attempts. The first and third paths lie below the internal path
// prefix; the second is the first one without that prefix.
std::vector<MetaInfoChecks::KeyFileLocation> MetaInfoChecks::getKeyFileLocations()
{
    const std::string prefix = api::getInternalPathPrefix();
    const std::string inImage = std::string(utils::KeyLocations::finalKeyStorage) + KEY_FILE_NAME;
    return {{"Try metainfo key file from emmc.", prefix + inImage},
            {"Try metainfo key file from image.", inImage},
            {"Try metainfo key file from temporary location.",
             prefix + utils::KeyLocations::tempKeyStorage + KEY_FILE_NAME}};
}

} // namespace orv::velmora::system::swdownload::metainfo

/*
 * Lays out configuration, key, list and program files below a root folder, as the unit would hold
 * them. The text files are composed as strings, signed where needed, and pass through file(),
 * which puts the root in front of the unit path and writes at once. ELF files are the exception:
 * they are made by objcopy from temporary files beside the target. The root is the only state, so
 * calls can be chained in any order, and a later call for the same path replaces the earlier file.
 */
#include "metainfo/testsupport/UnitTreeBuilder.h"

#include "metainfo/testsupport/TestFiles.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::metainfo::test
{

const char* const UnitTreeBuilder::EEPROM_INI = "/orv/etc/eeprom.ini";
const char* const UnitTreeBuilder::METAINFO_KEY_FILE = "/orv/etc/fenu_keys/Metainfo_key_public_signed.bin";
const char* const UnitTreeBuilder::TEMPORARY_METAINFO_KEY_FILE =
    "/orv/etc/fenu_keys/tmp/Metainfo_key_public_signed.bin";
const char* const UnitTreeBuilder::EXCEPTION_LIST = "/orv/etc/slist/signed_exception_list.txt";
const char* const UnitTreeBuilder::MODULE_INFO_FOLDER = "/orv/etc/swdownload/modules";

namespace
{
// Keeps the order of the list and repeats duplicate keys, which matters where the resulting text
// is signed.
std::string keyLines(const UnitTreeBuilder::Keys& keys)
{
    std::string text;
    for (const auto& entry : keys)
    {
        text += entry.first + " = " + entry.second + "\n";
    }
    return text;
}
} // namespace

UnitTreeBuilder::UnitTreeBuilder(std::string root) : m_Root(std::move(root)) {}

UnitTreeBuilder& UnitTreeBuilder::eepromIni(const std::string& variantId, const Keys& variantKeys,
                                            const Keys& hardwareKeys)
{
    // The variant keys have to come before the "[Hardware]" line, otherwise they would belong to
    // that section. Values other than the variant id are written without added quotes.
    return file(EEPROM_INI, "[Variant]\nforceVariant = 1\nVariantId = \"" + variantId + "\"\n" +
                                keyLines(variantKeys) + "[Hardware]\n" + keyLines(hardwareKeys));
}

UnitTreeBuilder& UnitTreeBuilder::metainfoKeyFile(const TestSigningKey& metainfoKey,
                                                  const TestSigningKey& rootKey, const std::string& unitPath)
{
    return file(unitPath, metainfoKey.keyFileSignedBy(rootKey));
}

UnitTreeBuilder& UnitTreeBuilder::exceptionList(const TestSigningKey& signer,
                                                const std::vector<std::string>& pelixStrings,
                                                bool skipSignatureCheck)
{
    std::string payload;
    for (const std::string& pelix : pelixStrings)
    {
        payload += pelix + "\n";
    }
    payload += std::string("SkipSignatureCheck = \"") + (skipSignatureCheck ? "true" : "false") + "\"\n";
    payload += "[SupportedFSC]\n";
    // The signature covers everything up to and including the "[SupportedFSC]" line, but not the
    // "[Signature]" header. Any text added to the payload must therefore come before this line.
    const std::string hex = toHex(signer.sign(payload));
    std::string text = payload + "[Signature]\n";
    for (size_t i = 0; i < 8; ++i)
    {
        // The 128-byte signature gives 256 hex digits, split into eight keys of 32: signature1
        // holds digits 0 to 31, signature8 digits 224 to 255.
        text += "signature" + std::to_string(i + 1) + " = \"" + hex.substr(32 * i, 32) + "\"\n";
    }
    return file(EXCEPTION_LIST, text);
}

UnitTreeBuilder& UnitTreeBuilder::moduleInfo(const std::string& name, const Keys& keys)
{
    return file(std::string(MODULE_INFO_FOLDER) + "/" + name + ".info", keyLines(keys));
}

UnitTreeBuilder& UnitTreeBuilder::moduleInfo(const std::string& name, const Keys& keys,
                                             const TestSigningKey& signer)
{
    return file(std::string(MODULE_INFO_FOLDER) + "/" + name + ".info", signedModuleInfo(keys, signer));
}

std::string UnitTreeBuilder::signedModuleInfo(const Keys& keys, const TestSigningKey& signer)
{
    const std::string text = keyLines(keys);
    // The signed text includes the line feed of the last key line, so a check has to cover the
    // same bytes, up to the start of the "Signature" line.
    return text + "Signature = " + toBase64(signer.sign(text)) + "\n";
}

UnitTreeBuilder& UnitTreeBuilder::elfFile(const std::string& unitPath, const Keys& sections, unsigned mode)
{
    const std::string target = path(unitPath);
    // objcopy wraps a file's bytes into an ELF object; it refuses an empty one.
    const std::string blob = target + ".blob";
    // One byte is enough as input, since the sections of interest are added separately. This write
    // also creates the target's folder before objcopy needs it.
    TestFiles::write(blob, "\x7f");
    std::vector<std::string> arguments{"-I", "binary", "-O", "elf64-little"};
    std::vector<std::string> temporaries{blob};
    for (std::size_t i = 0; i < sections.size(); ++i)
    {
        const std::string text = target + ".section" + std::to_string(i);
        TestFiles::write(text, sections[i].second);
        temporaries.push_back(text);
        arguments.push_back("--add-section");
        // objcopy takes section contents from files only, as "name=file", so each text gets a
        // numbered temporary file; the index keeps sections with equal names apart.
        arguments.push_back(sections[i].first + "=" + text);
    }
    arguments.push_back(blob);
    arguments.push_back(target);
    TestFiles::run("objcopy", arguments);
    for (const std::string& temporary : temporaries)
    {
        std::remove(temporary.c_str());
    }
    // Sets the requested mode explicitly, so the result does not depend on the mode objcopy gives
    // its output.
    if (::chmod(target.c_str(), static_cast<mode_t>(mode)) != 0)
    {
        throw std::runtime_error("cannot set the mode of " + target);
    }
    return *this;
}

UnitTreeBuilder& UnitTreeBuilder::file(const std::string& unitPath, const std::string& content, unsigned mode)
{
    TestFiles::write(path(unitPath), content, static_cast<mode_t>(mode));
    return *this;
}

UnitTreeBuilder& UnitTreeBuilder::file(const std::string& unitPath, const Bytes& content, unsigned mode)
{
    // Building the string from the iterators keeps zero bytes, which binary key files contain.
    return file(unitPath, std::string(content.begin(), content.end()), mode);
}

} // namespace orv::velmora::system::swdownload::metainfo::test

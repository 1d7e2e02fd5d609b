#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/CheckUtils.h"
#include "control/ObserverRegistry.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "files/crypto/CryptoLib.h"
#include "files/crypto/ElfSignature.h"
#include "metainfo/ModuleInfoReader.h"
#include "trusted/client/TheftProtectionClient.h"

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <strings.h>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const P = "integrityCheck";
constexpr std::size_t MODULUS_LENGTH = 128;
constexpr std::size_t MAX_LINE = 1024;
constexpr std::size_t MAX_PENDING = 255;
constexpr std::size_t MAX_GIVEN_HASH = 64;
constexpr std::size_t MAX_SIGNATURE = 128;

struct Tables
{
    std::array<int8_t, 256> hex{};
    std::array<int8_t, 256> base64{};
    constexpr Tables()
    {
        for (int i = 0; i < 256; ++i)
        {
            hex[i] = -1;
            base64[i] = -1;
        }
        for (int i = 0; i < 10; ++i)
        {
            hex['0' + i] = static_cast<int8_t>(i);
            base64['0' + i] = static_cast<int8_t>(52 + i);
        }
        for (int i = 0; i < 6; ++i)
        {
            hex['a' + i] = static_cast<int8_t>(10 + i);
            hex['A' + i] = static_cast<int8_t>(10 + i);
        }
        for (int i = 0; i < 26; ++i)
        {
            base64['A' + i] = static_cast<int8_t>(i);
            base64['a' + i] = static_cast<int8_t>(26 + i);
        }
        base64['+'] = 62;
        base64['/'] = 63;
    }
};
// Constant: filled at compile time, shared by every thread without a lock.
constexpr Tables TABLES;

// Thrown to leave the scan when the guard says a download wants to start.
struct DownloadStarted
{
};

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A pipe or device node named in an information file would block the read while the check
// holds the lock; a missing file is left to the hash functions, which report it.
void requireRegularFile(const std::string& path)
{
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    {
        throw std::runtime_error("not a regular file");
    }
}
} // namespace

std::vector<uint8_t> decodeHexValue(const std::string& value)
{
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < value.size() && bytes.size() < MAX_GIVEN_HASH; i += 2)
    {
        const int high = TABLES.hex[static_cast<unsigned char>(value[i])];
        const int low = TABLES.hex[static_cast<unsigned char>(value[i + 1])];
        if (high < 0 || low < 0)
        {
            break;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::vector<uint8_t> decodeBase64Value(const std::string& value)
{
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : value)
    {
        const int v = TABLES.base64[static_cast<unsigned char>(c)];
        if (v < 0 || bytes.size() >= MAX_SIGNATURE)
        {
            break;
        }
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            bytes.push_back(static_cast<uint8_t>(bits >> count));
        }
    }
    return bytes;
}

bool CheckFunctions::requestPublicKey()
{
    auto* pClient = orv::communication::ICommunicationClient::getInstance();
    if (pClient == nullptr)
    {
        return false;
    }
    trustedservices::TheftProtectionClient keyClient;
    keyClient.init("orv.velmora.swdownload.integrityCheck", this, pClient,
                   orv::communication::OrvEventSerializer::getInstance());
    {
        std::lock_guard<std::mutex> lock(m_KeyMutex);
        m_KeyRequested = true;
    }
    try
    {
        keyClient.requestBPRK(false, false);
    }
    catch (...)
    {
        std::lock_guard<std::mutex> lock(m_KeyMutex);
        m_KeyRequested = false;
        throw;
    }
    std::lock_guard<std::mutex> lock(m_KeyMutex);
    m_KeyRequested = false;
    return true;
}

void CheckFunctions::integrityCheck(CheckThreadGuard& guard)
{
    m_Logger << 2 << P << " entered";
    if (!m_LocalDevice)
    {
        m_Logger << 5 << P << ": no local device handle - exiting";
        return;
    }
    const device::DeviceIdentifier unit = m_LocalDevice->getDeviceIdentifier();
    IntegrityCheckResult result;
    result.deviceName = unit.getName();

    // A key kept from an earlier request (or given by a test) needs no bus client.
    if (getPublicKey().size() <= MODULUS_LENGTH && !requestPublicKey())
    {
        result.signatureErrors.emplace_back("no com client to get public key", unit);
        m_Logger << 4 << P
                 << ": calling observers with pseudo list of one signature error, since we have no com "
                    "client to get "
                    "public key";
        m_ObserverRegistry->notifyIntegrityCheckResult(result);
        m_Logger << 2 << P << ": error exit";
        return;
    }
    const std::vector<uint8_t> key = getPublicKey();
    if (key.size() <= MODULUS_LENGTH)
    {
        result.signatureErrors.emplace_back("public key empty or too short", unit);
        m_Logger << 4 << P
                 << ": calling observers with pseudo list of one signature error, since public key empty or "
                    "too short";
        m_ObserverRegistry->notifyIntegrityCheckResult(result);
        m_Logger << 2 << P << ": error exit";
        return;
    }
    if (!guard.setIdle())
    {
        auto line = m_Logger << 2;
        logDownloadStarted(line << P);
        return;
    }
    const uint8_t* modulus = key.data();
    const uint8_t* exponent = key.data() + MODULUS_LENGTH;
    const std::size_t exponentLength = key.size() < 32768 ? key.size() - MODULUS_LENGTH : 0x7F80;

    auto lockStep = [&guard]()
    {
        if (!guard.lock())
        {
            throw DownloadStarted();
        }
    };
    auto unlockStep = [&guard]()
    {
        if (!guard.unlock())
        {
            throw DownloadStarted();
        }
    };

    try
    {
        for (const std::string& path : metainfo::ModuleInfoReader::listModuleInfoFiles())
        {
            std::string baseName;
            if (!metainfo::ModuleInfoReader::getModuleName(path, baseName))
            {
                continue;
            }
            const module::ModuleIdentifier moduleId(baseName, unit);
            auto elfStep = [&](const std::string& file)
            {
                lockStep();
                try
                {
                    requireRegularFile(file);
                    if (cryptolib::checkElfSignature(1, 1, true, file, exponent, exponentLength, modulus,
                                                     MODULUS_LENGTH, ".orvsignature", 0xFF))
                    {
                        m_Logger << 2 << P << ": Correct signature in ELF file " << quoted(file) << ".";
                    }
                    else
                    {
                        m_Logger << 4 << P << ": Wrong signature in ELF file " << quoted(file) << ".";
                        result.integrityErrors.push_back({moduleId, file});
                    }
                }
                catch (const std::exception& e)
                {
                    m_Logger << 4 << P << ": Wrong signature in ELF file " << quoted(file)
                             << ": calculation error " << quoted(e.what());
                    result.integrityErrors.push_back({moduleId, file});
                }
                unlockStep();
            };
            auto hashStep =
                [&](const std::string& file, const std::vector<uint8_t>& given, const std::string& value)
            {
                lockStep();
                try
                {
                    requireRegularFile(file);
                    const cryptolib::ByteVectorPtr computed = cryptolib::hashFile(0, file);
                    if (!computed || *computed != given)
                    {
                        auto line = m_Logger << 4;
                        line << P << ": Wrong checksum of " << quoted(file) << ":"
                             << " calculated hash: ";
                        if (computed)
                        {
                            appendHex(line, {computed->data(), static_cast<uint16_t>(computed->size())});
                        }
                        line << " given hash: ";
                        appendHex(line, {given.data(), static_cast<uint16_t>(given.size())});
                        line << " (value " << value << ")";
                        result.integrityErrors.push_back({moduleId, file});
                    }
                }
                catch (const std::exception& e)
                {
                    m_Logger << 4 << P << ": error when calculating checksum of " << quoted(file) << ": "
                             << e.what();
                    result.integrityErrors.push_back({moduleId, file});
                }
                unlockStep();
            };

            try
            {
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
                    metainfo::ModuleInfoReader::openInfoFile(path), &std::fclose);
                if (!file)
                {
                    throw std::runtime_error("cannot open info file to read from");
                }
                cryptolib::Sha1Handle sha1;
                bool hashOk = true;
                std::string pending;
                int firstKey = 0;
                uint16_t lineNumber = 0;
                std::vector<uint8_t> signature;
                bool signatureGood = false;
                std::string line;
                std::size_t length = 0;
                // The line is kept only up to the longest length that is read at all, so a
                // huge line costs no memory; its true length still decides.
                while (metainfo::ModuleInfoReader::readLine(file.get(), line, MAX_LINE, length))
                {
                    ++lineNumber;
                    if (length >= MAX_LINE)
                    {
                        m_Logger << 5 << P << ": line length " << length << " >= 1K: " << quoted(path)
                                 << " line " << lineNumber << ".";
                        continue;
                    }
                    std::vector<char> buffer(line.begin(), line.end());
                    buffer.push_back('\0');
                    char* pKey = nullptr;
                    char* pValue = nullptr;
                    if (!metainfo::parseKeyValueLine(buffer.data(), &pKey, &pValue))
                    {
                        sha1 = hashLine(std::move(sha1), hashOk, line);
                        continue;
                    }
                    const std::string value(pValue);
                    if (strcasecmp(pKey, "Signature") == 0)
                    {
                        signature = decodeBase64Value(value);
                        break;
                    }
                    sha1 = hashLine(std::move(sha1), hashOk, line);
                    if (firstKey == 0)
                    {
                        if (strcasecmp(pKey, "BinaryVersionFile") == 0)
                        {
                            pending = value.substr(0, MAX_PENDING);
                            firstKey = 1;
                            continue;
                        }
                        firstKey = 2;
                    }
                    if (strcasecmp(pKey, "Checksum") == 0)
                    {
                        if (pending.empty())
                        {
                            m_Logger << 4 << P << ": No FileName entry before Checksum in " << quoted(path)
                                     << " line " << lineNumber << ".";
                            continue;
                        }
                        const std::string file = pending;
                        pending.clear();
                        firstKey = 2;
                        hashStep(file, decodeHexValue(value), value);
                    }
                    else if (strcasecmp(pKey, "FileName") == 0)
                    {
                        const std::string name = value.substr(0, MAX_PENDING);
                        if (firstKey == 1)
                        {
                            firstKey = 2;
                            if (strcasecmp(name.c_str(), pending.c_str()) == 0)
                            {
                                continue;
                            }
                        }
                        if (!pending.empty())
                        {
                            elfStep(pending);
                        }
                        pending = name;
                    }
                }
                if (!pending.empty())
                {
                    elfStep(pending);
                }
                if (signature.empty())
                {
                    m_Logger << 4 << P << ": Signature missing in " << path << ".";
                    result.signatureErrors.push_back(moduleId);
                    continue;
                }
                lockStep();
                if (!hashOk)
                {
                    m_Logger << 5 << P << ": Internal error on hash calculation in " << path << ".";
                }
                else
                {
                    cryptolib::ByteVectorPtr digest;
                    try
                    {
                        digest = cryptolib::finalizeSha1(std::move(sha1));
                    }
                    catch (const std::runtime_error&)
                    {
                    }
                    if (!digest)
                    {
                        m_Logger << 5 << P << ": Internal error on finish hash calculation in " << path
                                 << ".";
                    }
                    else
                    {
                        try
                        {
                            if (cryptolib::verifySignature(0, 1, true, digest->data(), digest->size(),
                                                           signature.data(), signature.size(), exponent,
                                                           exponentLength, modulus, MODULUS_LENGTH, true))
                            {
                                signatureGood = true;
                                m_Logger << 2 << P << ": Correct signature in " << path << ".";
                            }
                            else
                            {
                                m_Logger << 4 << P << ": Wrong signature in " << path << ".";
                            }
                        }
                        catch (const std::exception& e)
                        {
                            m_Logger << 4 << P << ": Wrong signature in " << path << ": calculation error "
                                     << quoted(e.what());
                        }
                    }
                }
                unlockStep();
                if (!signatureGood)
                {
                    result.signatureErrors.push_back(moduleId);
                }
            }
            catch (const std::exception& e)
            {
                result.signatureErrors.push_back(moduleId);
                m_Logger << 4 << P << ": Exception when checking " << quoted(path) << ": " << e.what();
            }
        }
    }
    catch (const DownloadStarted&)
    {
        auto line = m_Logger << 2;
        logDownloadStarted(line << P);
        return;
    }

    const std::size_t signatureCount = result.signatureErrors.size();
    const std::size_t integrityCount = result.integrityErrors.size();
    m_Logger << (signatureCount == 0 && integrityCount == 0 ? 3 : 4) << P
             << ": calling observers with list of " << signatureCount << " signature error"
             << (signatureCount == 1 ? "" : "s") << " and " << integrityCount << " integrity error"
             << (integrityCount == 1 ? "" : "s");
    m_ObserverRegistry->notifyIntegrityCheckResult(result);
    m_Logger << 2 << P << ": normal exit";
}

} // namespace orv::velmora::system::swdownload::utils

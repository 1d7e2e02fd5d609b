/*
 * Checks the signatures and checksums of the installed software with a public key and reports the
 * failures to the observers. The key comes first, from an earlier request or a new one, and
 * without a usable key a single pseudo error is reported instead. Then the module information
 * files are scanned one by one; the scan calls back for the ELF and hash steps of the files they
 * name, and afterwards the signature of the information file itself is verified. The guard is
 * locked around these steps one at a time, so a download that wants to start can end the run, and
 * then nothing is reported.
 */
#include "bus/ICommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/CheckUtils.h"
#include "control/ModuleInfoScan.h"
#include "control/ObserverRegistry.h"
#include "control/api/IDefaultDownloadDevice.h"
#include "files/crypto/CryptoLib.h"
#include "files/crypto/ElfSignature.h"
#include "metainfo/ModuleInfoReader.h"
#include "trusted/client/TheftProtectionClient.h"

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
const char* const P = "integrityCheck";
// The key holds the modulus in its first 128 bytes and the exponent in the rest, so a usable key
// has at least 129 bytes.
constexpr std::size_t MODULUS_LENGTH = 128;

// Thrown to leave the scan when the guard says a download wants to start.
struct DownloadStarted
{
};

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

// Returns false only when there is no bus client. True means that the request ended without an
// exception, not that a key arrived, so the caller has to look at the key again.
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
        // The mutex is held only while the flag changes and is free again during the request.
        std::lock_guard<std::mutex> lock(m_KeyMutex);
        m_KeyRequested = true;
    }
    try
    {
        keyClient.requestBPRK(false, false);
    }
    catch (...)
    {
        // Without this the flag would stay set after a failed request. The exception then also
        // leaves integrityCheck, which does not catch it, so that run ends without a notification.
        std::lock_guard<std::mutex> lock(m_KeyMutex);
        m_KeyRequested = false;
        throw;
    }
    std::lock_guard<std::mutex> lock(m_KeyMutex);
    m_KeyRequested = false;
    return true;
}

// Returns without a notification when there is no local device or a download wants to start; the
// other normal returns notify the observers once.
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
        // The text takes the place of the module name, so observers see the problem as a failure
        // and not as an empty list, which would look like a good result.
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
    // Both pointers refer into the local copy of the key, which lives until the method ends.
    const uint8_t* modulus = key.data();
    const uint8_t* exponent = key.data() + MODULUS_LENGTH;
    // The length is capped at 0x7F80 = 32768 - 128: a key of 131 bytes gives an exponent of 3
    // bytes, one of 40000 bytes gives 32640.
    const std::size_t exponentLength = key.size() < 32768 ? key.size() - MODULUS_LENGTH : 0x7F80;

    auto lockStep = [&guard]()
    {
        if (!guard.lock())
        {
            // DownloadStarted is not derived from std::exception, so the handlers around the
            // single steps and files let it through and it ends the whole scan.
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
            // Shared by the errors of this information file, so a module with several bad files
            // appears once per file in the integrity list.
            const module::ModuleIdentifier moduleId(baseName, unit);
            auto elfStep = [&](const std::string& file)
            {
                lockStep();
                try
                {
                    // Inside the try, so that a path that is no regular file is recorded as an
                    // integrity error and the guard is still unlocked.
                    requireRegularFile(file);
                    if (cryptolib::checkElfSignature(1, 1, true, file, exponent, exponentLength, modulus,
                                                     MODULUS_LENGTH, ".orvsignature", 0xFF))
                    {
                        m_Logger << 2 << P << ": Correct signature in ELF file " << quote(file) << ".";
                    }
                    else
                    {
                        m_Logger << 4 << P << ": Wrong signature in ELF file " << quote(file) << ".";
                        result.integrityErrors.push_back({moduleId, file});
                    }
                }
                catch (const std::exception& e)
                {
                    m_Logger << 4 << P << ": Wrong signature in ELF file " << quote(file)
                             << ": calculation error " << quote(e.what());
                    result.integrityErrors.push_back({moduleId, file});
                }
                // Reached after a failed check as well, because the handler above does not
                // rethrow.
                unlockStep();
            };
            // The value text serves only the log; the verdict rests on comparing the computed
            // bytes with the given ones.
            auto hashStep =
                [&](const std::string& file, const std::vector<uint8_t>& given, const std::string& value)
            {
                lockStep();
                try
                {
                    requireRegularFile(file);
                    const cryptolib::ByteVectorPtr computed = cryptolib::hashFile(0, file);
                    // A null result counts as a mismatch, and the test for it has to come first
                    // because the comparison dereferences the pointer.
                    if (!computed || *computed != given)
                    {
                        auto line = m_Logger << 4;
                        line << P << ": Wrong checksum of " << quote(file) << ":"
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
                    m_Logger << 4 << P << ": error when calculating checksum of " << quote(file) << ": "
                             << e.what();
                    result.integrityErrors.push_back({moduleId, file});
                }
                unlockStep();
            };

            try
            {
                // Closes the file on each way out of the block, including the continue below;
                // fclose is not called for a null pointer.
                std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
                    metainfo::ModuleInfoReader::openInfoFile(path), &std::fclose);
                if (!file)
                {
                    // Caught at the end of this loop pass, where the module is entered as a
                    // signature error.
                    throw std::runtime_error("cannot open info file to read from");
                }
                // Passes the callbacks of the scan on to the two steps. It stores only references,
                // so the path and both function objects must outlive it.
                struct StepHandler : ModuleInfoScan::Handler
                {
                    StepHandler(CheckFunctions& checks, const std::string& infoPath,
                                const std::function<void(const std::string&)>& elf,
                                const std::function<void(const std::string&, const std::vector<uint8_t>&,
                                                         const std::string&)>& hash)
                        : m_Checks(checks), m_Path(infoPath), m_Elf(elf), m_Hash(hash)
                    {
                    }
                    void onLongLine(std::size_t length, uint16_t lineNumber) override
                    {
                        m_Checks.m_Logger << 5 << P << ": line length " << length
                                          << " >= 1K: " << quote(m_Path) << " line " << lineNumber << ".";
                    }
                    // Only logged here, like an overlong line; neither adds an entry to the
                    // result.
                    void onChecksumWithoutFile(uint16_t lineNumber) override
                    {
                        m_Checks.m_Logger << 4 << P << ": No FileName entry before Checksum in "
                                          << quote(m_Path) << " line " << lineNumber << ".";
                    }
                    void onHashStep(const std::string& named, const std::vector<uint8_t>& given,
                                    const std::string& value) override
                    {
                        m_Hash(named, given, value);
                    }
                    void onElfStep(const std::string& named) override { m_Elf(named); }
                    CheckFunctions& m_Checks;
                    const std::string& m_Path;
                    const std::function<void(const std::string&)>& m_Elf;
                    const std::function<void(const std::string&, const std::vector<uint8_t>&,
                                             const std::string&)>& m_Hash;
                };
                // The named variables are needed: a std::function converted from the lambda in the
                // constructor call would be a temporary, gone when that statement ends, and the
                // handler would keep a dangling reference.
                const std::function<void(const std::string&)> elf = elfStep;
                const std::function<void(const std::string&, const std::vector<uint8_t>&, const std::string&)>
                    hash = hashStep;
                StepHandler handler(*this, path, elf, hash);
                // The steps lock and unlock the guard themselves, so the scan runs without the
                // lock. It also brings back the hash state and the signature needed below.
                ModuleInfoScan::Result scanned = ModuleInfoScan::scan(file.get(), handler);
                cryptolib::Sha1Handle sha1 = std::move(scanned.sha1);
                const bool hashOk = scanned.hashOk;
                const std::vector<uint8_t> signature = std::move(scanned.signature);
                // Stays false on the failure paths below, which only log; the one entry for them
                // is added after the unlock.
                bool signatureGood = false;
                if (signature.empty())
                {
                    m_Logger << 4 << P << ": Signature missing in " << path << ".";
                    result.signatureErrors.push_back(moduleId);
                    // Leaves before the guard is locked, so no unlock is owed.
                    continue;
                }
                lockStep();
                if (!hashOk)
                {
                    m_Logger << 5 << P << ": Internal error on hash calculation in " << path << ".";
                }
                else
                {
                    // Stays null when finishing the hash throws a runtime_error, which leads to
                    // the internal error branch below.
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
                        // An exception from the verification is caught here, since the outer
                        // handler would skip the unlock.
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
                                     << quote(e.what());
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
                // Integrity errors already found for this module stay in the result next to this
                // entry.
                result.signatureErrors.push_back(moduleId);
                m_Logger << 4 << P << ": Exception when checking " << quote(path) << ": " << e.what();
            }
        }
    }
    catch (const DownloadStarted&)
    {
        // The errors collected so far are dropped, so observers do not receive a partial list.
        auto line = m_Logger << 2;
        logDownloadStarted(line << P);
        return;
    }

    const std::size_t signatureCount = result.signatureErrors.size();
    const std::size_t integrityCount = result.integrityErrors.size();
    // Level 3 if both lists are empty, otherwise 4. One signature error alone reads "1 signature
    // error and 0 integrity errors".
    m_Logger << (signatureCount == 0 && integrityCount == 0 ? 3 : 4) << P
             << ": calling observers with list of " << signatureCount << " signature error"
             << (signatureCount == 1 ? "" : "s") << " and " << integrityCount << " integrity error"
             << (integrityCount == 1 ? "" : "s");
    m_ObserverRegistry->notifyIntegrityCheckResult(result);
    m_Logger << 2 << P << ": normal exit";
}

} // namespace orv::velmora::system::swdownload::utils

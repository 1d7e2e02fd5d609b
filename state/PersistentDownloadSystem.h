#ifndef KARVEX_STATE_PERSISTENTDOWNLOADSYSTEM_H
#define KARVEX_STATE_PERSISTENTDOWNLOADSYSTEM_H

#include "platform/common/logging/Logger.h"
#include "state/IDownloadSystem.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace orv::velmora::persistence::client
{
class PersClient;
}

namespace orv::velmora::system::swdownload
{

class IPersistenceClient;

/**
 * The unit-state store over the persistence master. Every value lives in the master; in
 * memory are only the last download state given, the unit identification string (read
 * once at construction) and the state flag. Failed loads give defaults, failed stores are
 * logged; only the download state and the valid boot counter are stored a second time.
 */
class PersistentDownloadSystem : public IDownloadSystem
{
public:
    /// The car maker's five-digit variant id of the unit; without one the process-wide
    /// hardware facts answer.
    using VariantIdSource = std::function<std::string()>;

    // The namespaces and keys are those of state/api/PersistenceKeys.h.
    static constexpr uint32_t PART_NUMBER_LENGTH = 11;
    static constexpr uint32_t SOFTWARE_VERSION_LENGTH = 4;
    static constexpr uint32_t TRAIN_NAME_LENGTH = 21;
    static constexpr uint32_t CUSTOMER_VERSION_LENGTH = 16;
    static constexpr uint32_t SW_PARENT_KEY_LENGTH = 29;
    /// Every request waits the client's default time-out.
    static constexpr int TIMEOUT = -1;
    /// The master refused the software version: the hardware part number is invalid.
    static constexpr int STATUS_INVALID_HW_PART_NUMBER = 35;

    static const char* const DEFAULT_PART_NUMBER;
    static const char* const NO_SOFTWARE_VERSION;

    /// Initialises the client and configures the keys. Throws std::runtime_error for an
    /// empty client.
    explicit PersistentDownloadSystem(std::shared_ptr<IPersistenceClient> pClient,
                                      VariantIdSource variantIdSource = VariantIdSource());
    /// Over the process's persistence client.
    explicit PersistentDownloadSystem(std::shared_ptr<orv::velmora::persistence::client::PersClient> pClient,
                                      VariantIdSource variantIdSource = VariantIdSource());
    ~PersistentDownloadSystem() override;
    PersistentDownloadSystem(const PersistentDownloadSystem&) = delete;
    PersistentDownloadSystem& operator=(const PersistentDownloadSystem&) = delete;

    std::string getHwSparePartNumber() override;
    std::string getReferencePartNumber() override;
    std::string getSwSparePartNumber() override;
    void setSwSparePartNumber(const std::string& partNumber) override;
    std::string getVariantId() override;
    int getDownloadState() override;
    void setDownloadState(int state) override;
    void setValidBootCounter(uint8_t counter) override;
    std::string getSoftwareVersion() override;
    void setSoftwareVersion(const std::string& version) override;
    void setStateFlag(bool flag) override;
    bool getStateFlag() override;
    void restart(int mode) override;
    void setTrainName(const std::string& trainName, const std::string& softwareVersion) override;
    std::string getTrainName() override;
    std::string getPelixString() override;
    uint32_t getInicSwVersion() override;
    bool setInicSwVersion(uint32_t version) override;
    void enableWatchdogReset(uint8_t enable) override;
    std::string getCustomerUpdateVersion(const std::string& name, std::string& message) override;
    bool setCustomerUpdateVersion(const std::string& name, const std::string& version,
                                  std::string& message) override;

    std::string getPartNumber(uint32_t key);
    /// Stores the 11-character part number under key; any other length is refused.
    void setPartNumber(uint32_t key, const std::string& partNumber);
    void resetSwParentKey();
    /// The software spare part number of a variant id, "000000000  " for an unknown one.
    static std::string getDefaultSparePartNumber(const std::string& variantId);
    /// Fills an unset part number (one holding a zero byte) from the variant table.
    void initSparePartNumber(uint32_t key);

    /// The 4-byte download-state record of a state; states other than 1 to 3 as state 0.
    static std::string encodeDownloadState(int state);

private:
    // Loads into a zeroed area of size bytes; returns the status and, on success, the
    // bytes actually loaded (never more than size).
    int load(uint32_t nameSpace, uint32_t key, uint32_t size, std::string& bytes);
    int store(uint32_t nameSpace, uint32_t key, const std::string& bytes);
    void configureKeys();
    std::string readPelixString();

    orv::common::logging::Logger m_Logger;
    const VariantIdSource m_VariantIdSource;
    // Written by setDownloadState, read on the failure paths of getDownloadState.
    std::atomic<int> m_DownloadState;
    std::atomic<bool> m_StateFlag;
    const std::shared_ptr<IPersistenceClient> m_pClient;
    // Written during construction only.
    std::string m_PelixString;
};

} // namespace orv::velmora::system::swdownload

#endif

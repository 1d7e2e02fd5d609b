#ifndef KARVEX_STATE_IDOWNLOADSYSTEM_H
#define KARVEX_STATE_IDOWNLOADSYSTEM_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload
{

/**
 * The unit's durable state as the download service sees it: part numbers, versions, train
 * name, the download state that survives a restart, and the restart itself. Texts are
 * plain byte strings. Operations report failures in their results and logs; none throws.
 */
class IDownloadSystem
{
public:
    // Download states.
    static constexpr int STATE_NONE = 0;
    static constexpr int STATE_UPDATE = 1;
    static constexpr int STATE_EMERGENCY = 2;
    static constexpr int STATE_EMERGENCY_IMAGES = 3;

    virtual ~IDownloadSystem() = default;

    virtual std::string getHwSparePartNumber() = 0;
    virtual std::string getReferencePartNumber() = 0;
    virtual std::string getSwSparePartNumber() = 0;
    virtual void setSwSparePartNumber(const std::string& partNumber) = 0;
    virtual std::string getVariantId() = 0;
    virtual int getDownloadState() = 0;
    virtual void setDownloadState(int state) = 0;
    virtual void setValidBootCounter(uint8_t counter) = 0;
    virtual std::string getSoftwareVersion() = 0;
    virtual void setSoftwareVersion(const std::string& version) = 0;
    virtual void setStateFlag(bool flag) = 0;
    virtual bool getStateFlag() = 0;
    /// Asks for the restart of the unit and does not return to its caller.
    virtual void restart(int mode) = 0;
    virtual void setTrainName(const std::string& trainName, const std::string& softwareVersion) = 0;
    virtual std::string getTrainName() = 0;
    /// The unit identification string, read once at start-up.
    virtual std::string getPelixString() = 0;
    virtual uint32_t getInicSwVersion() = 0;
    virtual bool setInicSwVersion(uint32_t version) = 0;
    virtual void enableWatchdogReset(uint8_t enable) = 0;
    virtual std::string getCustomerUpdateVersion(const std::string& name, std::string& message) = 0;
    virtual bool setCustomerUpdateVersion(const std::string& name, const std::string& version,
                                          std::string& message) = 0;
};

} // namespace orv::velmora::system::swdownload

#endif

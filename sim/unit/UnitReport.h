#ifndef KARVEX_SIM_UNIT_UNITREPORT_H
#define KARVEX_SIM_UNIT_UNITREPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::sim::unit
{

class UnitSetup;

/**
 * What the last update did, read from the unit's download history the way the service wrote
 * it: per module of the release its device, the version before and after and the result.
 */
class UnitReport
{
public:
    struct Module
    {
        std::string device;
        std::string module;
        uint32_t before = 0;
        uint32_t after = 0;
        int result = 0;
        /// The versions in the device's own form where it has one, else as numbers.
        std::string beforeText;
        std::string afterText;
    };

    /// Reads the newest history entry; without one the report is empty.
    explicit UnitReport(const UnitSetup& setup);

    const std::string& getReleaseName() const { return m_ReleaseName; }
    size_t getHistoryEntries() const { return m_HistoryEntries; }
    const std::vector<Module>& getModules() const { return m_Modules; }
    /// The module of that device, null when the history has none.
    const Module* find(const std::string& device, const std::string& module) const;
    size_t countResult(int result) const;
    size_t countDevices() const;

    /// The report as text lines, with the time taken and what the unit did.
    std::string text(double seconds, int boots, int powerDowns) const;

    static const char* resultName(int result);

private:
    std::string m_ReleaseName;
    std::string m_StartTime;
    std::string m_StopTime;
    size_t m_HistoryEntries = 0;
    std::vector<Module> m_Modules;
};

} // namespace orv::sim::unit

#endif

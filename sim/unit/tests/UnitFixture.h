// What the end-to-end tests of the simulated unit share: a unit prepared afresh for each case in
// the test program's unit root, its stand-ins and service started, and the driver of its users.
#ifndef KARVEX_SIM_UNIT_TESTS_UNITFIXTURE_H
#define KARVEX_SIM_UNIT_TESTS_UNITFIXTURE_H

#include "metainfo/testsupport/TestFiles.h"
#include "platform/qnx/BlockDevices.h"
#include "platform/testsupport/ChildProgram.h"
#include "sim/unit/SimulatedUnit.h"
#include "sim/unit/UnitDriver.h"
#include "sim/unit/UnitScenario.h"
#include "sim/unit/UnitSetup.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace orv::sim::unit::test
{

/// How many lines of the unit's mount table mount their partition read-only.
inline size_t readOnlyMounts()
{
    size_t count = 0;
    std::ifstream table(orv::qnx::MOUNT_TABLE);
    for (std::string line; std::getline(table, line);)
    {
        const unsigned long flags = std::strtoul(line.substr(line.rfind(' ') + 1).c_str(), nullptr, 16);
        count += (flags & orv::qnx::MOUNT_READ_ONLY) != 0 ? 1 : 0;
    }
    return count;
}

class UnitFixture : public ::testing::Test
{
protected:
    /// Bounds each step of a case; a passing case never waits for it.
    static constexpr int WAIT_MS = 300000;
    static constexpr const char* SELECTION_FILE = "/orv/var/swdownload/swdlselection.tmp";
    static constexpr const char* JOURNAL = "/orv/var/swdownload/swdljournal.tmp";
    static constexpr const char* DEVICE_TABLE = "/orv/var/swdownload/DeviceTable.txt";

    static std::string buildDir()
    {
        const std::string program = orv::test::ChildProgram::builtProgram("x");
        return program.substr(0, program.size() - 2);
    }

    void SetUp() override
    {
        std::filesystem::remove_all("/orv");
        std::filesystem::remove_all("/media/usb0");
        std::filesystem::create_directories("/orv");
    }

    void TearDown() override
    {
        m_pScenario.reset();
        m_pDriver.reset();
        m_pUnit.reset();
        m_pSetup.reset();
    }

    /// A unit without the family devices' modules, on a board without MOST (variant 1), unless
    /// the options say otherwise.
    static UnitSetup::Options defaultOptions()
    {
        UnitSetup::Options options;
        options.m_BoardVariant = 1;
        options.m_FamilyModules = false;
        options.m_PayloadBytes = 96 * 1024;
        options.m_ModuleBytes = 32 * 1024;
        return options;
    }

    /// Prepares the unit, starts its stand-ins and service and connects the HMI and the tester.
    void startUnit(UnitSetup::Options options = defaultOptions(), SimulatedUnit::Options unitOptions = {})
    {
        options.m_KarvexProgram = buildDir() + "/program/karvex";
        m_pSetup = std::make_unique<UnitSetup>(options);
        m_pSetup->prepare();
        unitOptions.m_BuildDir = buildDir();
        m_pUnit = std::make_unique<SimulatedUnit>(*m_pSetup, unitOptions);
        m_pUnit->startStandIns();
        m_pUnit->startService();
        m_pDriver = std::make_unique<UnitDriver>(
            m_pUnit->getBusUrl(),
            [this](const std::string& line)
            {
                if (m_OnLine)
                {
                    m_OnLine(line);
                }
            },
            nullptr);
        m_pScenario = std::make_unique<UnitScenario>(*m_pUnit, *m_pDriver, WAIT_MS,
                                                     [this](const std::string& step)
                                                     {
                                                         if (m_OnStep)
                                                         {
                                                             m_OnStep(step);
                                                         }
                                                     });
    }

    static bool exists(const std::string& path) { return std::filesystem::exists(path); }
    static std::string read(const std::string& path)
    {
        return exists(path) ? velmora::system::swdownload::metainfo::test::TestFiles::read(path)
                            : std::string();
    }
    /// The big-endian word at offset of a file.
    static uint32_t wordAt(const std::string& path, uint32_t offset)
    {
        std::ifstream file(path, std::ios::binary);
        file.seekg(offset);
        unsigned char bytes[4] = {};
        file.read(reinterpret_cast<char*>(bytes), 4);
        return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    }
    static size_t count(const std::string& text, const std::string& part)
    {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        {
            ++found;
        }
        return found;
    }

    std::unique_ptr<UnitSetup> m_pSetup;
    std::unique_ptr<SimulatedUnit> m_pUnit;
    std::unique_ptr<UnitDriver> m_pDriver;
    std::unique_ptr<UnitScenario> m_pScenario;
    /// Told each step of a scenario as it begins, before anything of it is sent.
    std::function<void(const std::string&)> m_OnStep;
    /// Told every line the HMI and the tester see, on the thread that sent or received it; set
    /// before startUnit (their threads read it from then on).
    std::function<void(const std::string&)> m_OnLine;
};

} // namespace orv::sim::unit::test

#endif

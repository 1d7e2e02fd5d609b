/*
 * Tests the access to the fuse block through two kinds of registers. Tests that care about the
 * exact register traffic pass in ScriptedRegisters, which plays back control values and records
 * writes; others use the default constructor, which works on the shared SimulatedOcotp.
 * Constructing an Ocotp already writes its timing, so recorded writes are cleared before the calls
 * under test.
 */
#include "trusted/imx6helper/Ocotp.h"

#include "trusted/imx6helper/DeviceRegisters.h"
#include "trusted/imx6helper/SimulatedOcotp.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <vector>

using namespace orv::velmora::cryptolib::imx6helper;

namespace
{
// Registers whose control register reads as scripted (the last value repeats); every
// write is recorded.
class ScriptedRegisters : public IDeviceRegisters
{
public:
    uint32_t in32(uint32_t offset) override
    {
        if (offset != Ocotp::HW_OCOTP_CTRL)
        {
            return m_Values[offset];
        }
        ++m_ControlReads;
        // An empty script reads as idle, which lets the constructor finish before a test sets its
        // script.
        const uint32_t value = m_Control.empty() ? 0 : m_Control.front();
        if (m_Control.size() > 1)
        {
            m_Control.erase(m_Control.begin());
        }
        return value;
    }
    void out32(uint32_t offset, uint32_t value) override { m_Writes.push_back({offset, value}); }

    std::vector<uint32_t> m_Control;
    std::map<uint32_t, uint32_t> m_Values;
    std::vector<std::pair<uint32_t, uint32_t>> m_Writes;
    uint32_t m_ControlReads = 0;
};

class OcotpTest : public ::testing::Test
{
protected:
    // The simulation is one instance for the whole process, so fuse words set here would show up
    // in later tests.
    void TearDown() override { SimulatedOcotp::getInstance().reset(); }
};
} // namespace

TEST_F(OcotpTest, FieldsAndRegisterBounds)
{
    EXPECT_EQ(665u, Ocotp::toField(665, 0, 0xFFF));
    // Shifting a 32-bit value by 32 is undefined in C++, so this case has to be caught and gives
    // 0.
    EXPECT_EQ(0u, Ocotp::toField(665, 32, 0xFFFFFFFF));
    EXPECT_EQ(0x1400000u, Ocotp::toField(5, 22, 0x0FC00000));
    // 0x01461299 & 0x0FC00000 is 0x01400000, and shifted right by 22 that is 5.
    EXPECT_EQ(5u, Ocotp::fromField(0x01461299, 22, 0x0FC00000));

    auto registers = std::make_shared<ScriptedRegisters>();
    Ocotp ocotp(registers);
    registers->m_Writes.clear();
    uint32_t value = 0xAAAA;
    EXPECT_EQ(Ocotp::INVALID_OFFSET, ocotp.readRegister(0x1000, value));
    EXPECT_EQ(0xAAAAu, value);
    EXPECT_EQ(Ocotp::INVALID_OFFSET, ocotp.writeRegister(0x1000, 1));
    EXPECT_TRUE(registers->m_Writes.empty());
    // 0xFFC is the last 32-bit word below the refused 0x1000.
    EXPECT_EQ(Ocotp::OK, ocotp.writeRegister(0xFFC, 1));
    EXPECT_EQ(1u, registers->m_Writes.size());
}

TEST_F(OcotpTest, ConstructionProgramsTheTiming)
{
    Ocotp ocotp;
    EXPECT_TRUE(ocotp.isMapped());
    EXPECT_EQ(0x01461299u, SimulatedOcotp::getInstance().getTiming());
}

TEST_F(OcotpTest, WaitWhileBusyReportsIdleErrorAndStuck)
{
    struct Case
    {
        const char* m_Name;
        std::vector<uint32_t> m_Control;
        int m_Result;
        bool m_Cleared;
        uint32_t m_Reads;
    };
    const uint32_t busy = Ocotp::CTRL_BUSY;
    const uint32_t error = Ocotp::CTRL_ERROR;
    // A script of one busy value repeats, so reading stops at BUSY_READS. In the last case the
    // error outranks the busy result and is cleared too.
    const Case cases[] = {
        {"idle", {0}, Ocotp::OK, false, 1},
        {"idle after two busy reads", {busy, busy, 0}, Ocotp::OK, false, 3},
        {"error when idle", {busy, error}, Ocotp::FAILED_ERROR, true, 2},
        {"stuck busy", {busy}, Ocotp::FAILED_BUSY, false, Ocotp::BUSY_READS},
        {"stuck busy with error", {busy | error}, Ocotp::FAILED_ERROR, true, Ocotp::BUSY_READS},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        auto registers = std::make_shared<ScriptedRegisters>();
        Ocotp ocotp(registers);
        registers->m_Control = c.m_Control;
        registers->m_ControlReads = 0;
        registers->m_Writes.clear();
        EXPECT_EQ(c.m_Result, ocotp.waitWhileBusy());
        EXPECT_EQ(c.m_Reads, registers->m_ControlReads);
        using Writes = std::vector<std::pair<uint32_t, uint32_t>>;
        // Whole lists are compared, so a case without an error must write nothing.
        const Writes expected = c.m_Cleared ? Writes{{Ocotp::HW_OCOTP_CTRL_CLR, 0x200}} : Writes();
        EXPECT_EQ(expected, registers->m_Writes);
    }
}

TEST_F(OcotpTest, ReadFusesAddressesEachWordInTurn)
{
    SimulatedOcotp& fuses = SimulatedOcotp::getInstance();
    fuses.setFuseWord(0x78, 0x11223344);
    fuses.setFuseWord(0x7B, 0xA0B0C0D0);
    // One word past the four read from 0x78 to 0x7B; it must not appear in the result.
    fuses.setFuseWord(0x7C, 0xFFFFFFFF);
    uint32_t words[4] = {1, 1, 1, 1};
    Ocotp ocotp;
    EXPECT_EQ(Ocotp::OK, ocotp.readFuses(words, 0x78, 4));
    EXPECT_EQ((std::vector<uint32_t>{0x11223344, 0, 0, 0xA0B0C0D0}), std::vector<uint32_t>(words, words + 4));

    // The address keeps its 7 bits and the control register's other bits are written as 0.
    auto registers = std::make_shared<ScriptedRegisters>();
    registers->m_Values[Ocotp::HW_OCOTP_READ_FUSE_DATA] = 0x55;
    Ocotp scripted(registers);
    registers->m_Writes.clear();
    uint32_t word = 0;
    // 0xF8 without its top bit is 0x78, the address expected in the first write.
    scripted.readFuses(&word, 0xF8, 1);
    EXPECT_EQ(0x55u, word);
    const std::vector<std::pair<uint32_t, uint32_t>> writes{{Ocotp::HW_OCOTP_CTRL, 0x78},
                                                            {Ocotp::HW_OCOTP_READ_CTRL, 1}};
    EXPECT_EQ(writes, registers->m_Writes);
}

TEST_F(OcotpTest, UnmappedBlockReadsBlank)
{
    Ocotp ocotp(nullptr);
    EXPECT_FALSE(ocotp.isMapped());
    uint32_t words[2] = {7, 7};
    // Unmapped reads report OK and overwrite the 7s with zeros, so a caller sees blank fuses and
    // not a failure.
    EXPECT_EQ(Ocotp::OK, ocotp.readFuses(words, 0x78, 2));
    EXPECT_EQ(0u, words[0] | words[1]);
    EXPECT_FALSE(mapDeviceIo(0x1000, 0x02000000));
}

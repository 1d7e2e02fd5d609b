/*
 * Starts a GPIO server and a persistence master with known values, then checks what
 * HardwareVersionInfo derives from them. The peers must be up before the first HardwareVersionInfo
 * is built, because the facts are gathered once and then shared by the whole process. Later
 * objects and getInstance calls therefore see the same facts, whatever path they are given, which
 * is why a single test covers it.
 */
#include "state/HardwareVersionInfo.h"

#include "bus/persistence/common/PersistenceKey.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/HardwareVersionInfoImpl.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::test::TemporaryDirectory;
using orv::velmora::common::HardwareVersionInfo;
using orv::velmora::common::HardwareVersionInfoImpl;
using orv::velmora::common::test::GpioServer;
using orv::velmora::common::test::PersistenceMasterServer;
using orv::velmora::persistence::common::PersistenceKey;

namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

// The process-wide facts are gathered once, from the unit's GPIO server and persistence master.
TEST(HardwareVersionInfoTest, processWideFactsComeFromTheUnitsPeers)
{
    // Declared first and so destroyed last, after both servers.
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const std::vector<uint8_t> hwPart{'4', 'G', '0', '9', '1', '9', '6', '0', '1', ' ', 'A'};
    const std::vector<uint8_t> swPart{'4', 'G', '0', '9', '0', '6', '9', '6', '1', 'B', ' '};
    const PersistenceMasterServer master(
        root.file("persmaster.store"),
        {{PersistenceKey(keys::STATE_NAMESPACE, keys::VARIANT_DATA_KEY), {0, 0, 8, 4}},
         {PersistenceKey(keys::PART_NUMBER_NAMESPACE, keys::HW_SPARE_PART_NUMBER_KEY), hwPart},
         {PersistenceKey(keys::PART_NUMBER_NAMESPACE, keys::SW_SPARE_PART_NUMBER_KEY), swPart}});
    const GpioServer gpio({{0, 3}, {1, 33}, {2, 0}});

    const HardwareVersionInfo facts("/orv/etc/eeprom.ini");
    EXPECT_EQ(3u, facts.getVersion());
    EXPECT_EQ(32u, facts.getVariant());
    EXPECT_EQ("37215", facts.getVariantId());
    // The mask 0x7FE0 limits the check to bits 5 to 14, where only bits 8 (0x100) and 13 (0x2000)
    // may be set.
    EXPECT_EQ(0x100u | 0x2000u, facts.getCodingWord() & 0x7FE0);
    EXPECT_EQ("4G0919601 A", facts.getHwSparePartNumber());
    EXPECT_EQ("4G0906961B ", facts.getSwSparePartNumber());
    // Six getter calls have been made by now, yet each pin was read just once, in ascending order.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), gpio.getReads());

    HardwareVersionInfoImpl& instance = HardwareVersionInfoImpl::getInstance("/orv/etc/eeprom.ini");
    // The path counts only for the call that creates the instance; a different one later still
    // yields the same object.
    EXPECT_EQ(&instance, &HardwareVersionInfoImpl::getInstance("/some/other.ini"));
    EXPECT_TRUE(instance.hasBrandAndRegion());
    EXPECT_EQ(facts.getCodingWord(), HardwareVersionInfo("/elsewhere.ini").getCodingWord());
}

} // namespace

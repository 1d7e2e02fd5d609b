#include "bus/persistence/common/PersistenceKey.h"
#include "metainfo/MetaInfoConfiguration.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/api/PersistenceKeys.h"
#include "state/testsupport/GpioServer.h"
#include "state/testsupport/PersistenceMasterServer.h"

#include <gtest/gtest.h>
#include <string>

using orv::qnx::testsupport::ScopedChannelDirectory;
using orv::test::TemporaryDirectory;
using orv::velmora::common::test::GpioServer;
using orv::velmora::common::test::PersistenceMasterServer;
using orv::velmora::persistence::common::PersistenceKey;
using orv::velmora::system::swdownload::metainfo::MetaInfoConfiguration;

namespace keys = orv::velmora::system::swdownload::persistencekeys;

namespace
{

// Detection as download control makes it: the unit's own facts, from its GPIO server and
// persistence master. Variant 34 configured for brand bremt in the rest of the world has the
// variant id "37206", but its coding word keeps the only region it allows, Europe.
TEST(MetaInfoConfigurationOnUnitTest, detectsForTheUnitsOwnFacts)
{
    const ScopedChannelDirectory channels;
    const TemporaryDirectory root;
    const PersistenceMasterServer master(
        root.file("persmaster.store"),
        {{PersistenceKey(keys::STATE_NAMESPACE, keys::VARIANT_DATA_KEY), {0, 0, 8, 4}}});
    const GpioServer gpio({{0, 1}, {1, 34}, {2, 0}});

    const struct
    {
        const char* variant;
        const char* region;
        int32_t code;
        const char* releases;
    } cases[] = {
        {"37206", "Europe", 1, "R1"},
        {"17206", "Europe", 8, ""},
        {"37206", "KR", 9, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.variant) + " " + c.region);
        const TemporaryDirectory medium;
        medium.write("metainfo2.txt", std::string("[common]\nRelease = R1\nVendor = V\nVariant = ") +
                                          c.variant + "\nRegion = " + c.region + "\n");
        const MetaInfoConfiguration configuration(2, medium.getPath(), true);
        EXPECT_EQ(c.code, configuration.getMetaInfoError());
        const auto releases = configuration.getReleaseList();
        EXPECT_EQ(c.releases, releases.empty() ? std::string() : releases.front());
    }
}

} // namespace

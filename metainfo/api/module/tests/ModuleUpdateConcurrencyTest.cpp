#include "metainfo/api/module/ModuleUpdate.h"

#include <gtest/gtest.h>
#include <thread>

using namespace orv::velmora::system::swdownload;
using module::ModuleIdentifier;
using module::ModuleUpdate;

namespace
{

// An update thread records results while the HMI worker folds statuses and copies the
// module for its view; status and result must stay whole values throughout.
TEST(ModuleUpdateConcurrencyTest, statusAndResultWhileAnotherThreadReads)
{
    const ModuleUpdate::Ptr update(new ModuleUpdate(ModuleIdentifier("ifs", device::DeviceIdentifier(), 2)));
    update->setUpdateStatus(1);
    const int rounds = 20000;
    std::thread writer(
        [&update]
        {
            for (int i = 0; i < rounds; ++i)
            {
                update->setUpdateResult(i % 2 == 0 ? 2 : 3);
                update->setSelected(i % 2 == 0);
            }
        });
    int seen = 0;
    for (int i = 0; i < rounds; ++i)
    {
        const ModuleUpdate copy(*update);
        const int result = copy.getUpdateResult();
        const int status = update->getUpdateStatus();
        EXPECT_TRUE(result == 1 || result == 2 || result == 3);
        EXPECT_TRUE(status == 1 || status == 2);
        seen += update->isSelectable() ? 1 : 0;
    }
    writer.join();
    EXPECT_EQ(rounds, seen);
}

} // namespace

/*
 * Checks the path getters against a table of expected texts, in one loop that compares each result
 * with the current prefix plus the fixed path.
 */
#include "state/api/ServicePaths.h"

#include <gtest/gtest.h>
#include <string>

namespace api = orv::velmora::system::swdownload::api;

namespace
{

TEST(ServicePathsTest, EveryGetterIsThePrefixFollowedByItsFixedPath)
{
    struct Case
    {
        // A plain function pointer is enough, since the getters take no arguments and return the
        // same type.
        std::string (*m_pGetter)();
        const char* m_Expected;
    };
    const Case cases[] = {
        {&api::getCpuModuleRegistryPath, "/orv/var/swdownload/cpumoduleregistry.conf"},
        {&api::getTnrRefPath, "/orv/etc/tnrref/tnrref.csv"},
        {&api::getHistoryPath, "/orv/var/swdownload/swdlhistory"},
        {&api::getSelectionFilePath, "/orv/var/swdownload/swdlselection.tmp"},
        {&api::getDeviceTablePath, "/orv/var/swdownload/DeviceTable.txt"},
        {&api::getJournalPath, "/orv/var/swdownload/swdljournal.tmp"},
    };
    EXPECT_EQ("", api::getInternalPathPrefix());
    for (const Case& c : cases)
    {
        std::string first = c.m_pGetter();
        // Fetched before the first text is changed; otherwise the last check would prove nothing.
        const std::string second = c.m_pGetter();
        EXPECT_EQ(api::getInternalPathPrefix() + c.m_Expected, first);
        first += "x"; // two independent texts
        EXPECT_EQ(api::getInternalPathPrefix() + c.m_Expected, second);
    }
}

} // namespace

/*
 * Mounts four trees below one root in a fixed order and records each success, so that the
 * destructor undoes just those, last first.
 */
#include "files/tests/ServiceRoot.h"

#include "files/tests/HeldOldFileSweep.h"
#include "files/tests/OldFileHolders.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <utility>

namespace fs = std::filesystem;

namespace orv::test
{

ServiceRoot::ServiceRoot(const HeldOldFileSweep& sweep) : m_Root(sweep.scratch() + "/root")
{
    const std::string scratch = sweep.scratch();
    // Cutting off the scratch prefix turns /s/part into /s/root/part, so the partition root must
    // lie below the scratch folder.
    const std::pair<std::string, std::string> binds[] = {
        {scratch + "/medium", m_Root + "/medium"},
        {sweep.partitionRoot(), m_Root + sweep.partitionRoot().substr(scratch.size())},
        {"/proc", m_Root + "/proc"},
        {"/sys", m_Root + "/sys"}};
    for (const auto& [source, point] : binds)
    {
        // A mount needs an existing folder to cover.
        fs::create_directories(point);
        m_WhyNot = mountAt(source, point);
        if (!m_WhyNot.empty())
        {
            break;
        }
        m_Mounted.push_back(point);
    }
}

ServiceRoot::~ServiceRoot()
{
    for (auto point = m_Mounted.rbegin(); point != m_Mounted.rend(); ++point)
    {
        // MNT_DETACH takes the mount out of the tree even while something still uses it.
        EXPECT_EQ(0, ::umount2(point->c_str(), MNT_DETACH)) << *point << ": " << std::strerror(errno);
    }
}

} // namespace orv::test

/*
 * Checks how a module update keeps its identity, status, result, tasks, section map and
 * dependency. The tests build their own objects from a ModuleIdentifier, change them through
 * setters and read them back, sharing just the CPU device and the task helper. Selection shows up
 * in the status, so the version and status must be set before the selection is changed.
 * Dependencies are compared as pointers, which lets two fixed values act as markers beside real
 * updates.
 */
#include "metainfo/api/module/ModuleUpdate.h"

#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload;
using module::ModuleIdentifier;
using module::ModuleUpdate;
using module::UpdateTask;
using orv::common::ini::CaseStringLess;

namespace
{

const device::DeviceIdentifier CPU("cpuplus", 0);

// The checksum data stays default and the last argument zero, since no test here reads them back.
UpdateTask task(int type, const std::string& source, const std::string& destination)
{
    return UpdateTask(type, source, destination, checksum::CheckSumData(), 0);
}

TEST(ModuleUpdateTest, newModuleUpdateStartsUndecided)
{
    // The fourth identifier argument, 7, is the installed version and also becomes the first
    // target version.
    const ModuleUpdate update(ModuleIdentifier("ifs", CPU, 3, 7, 2));
    // The cast to the base class compares the identity alone, without status, tasks or flags.
    EXPECT_EQ(ModuleIdentifier("ifs", CPU, 3, 7, 2), static_cast<const ModuleIdentifier&>(update));
    EXPECT_EQ(7u, update.getTargetVersion());
    EXPECT_EQ(4, update.getUpdateStatus());
    EXPECT_EQ(1, update.getUpdateResult());
    EXPECT_FALSE(update.isSelected());
    EXPECT_FALSE(update.isSelectable());
    EXPECT_FALSE(update.isNew());
    EXPECT_FALSE(update.isExclusive());
    EXPECT_FALSE(update.isCritical());
    EXPECT_TRUE(update.getTasks().empty());
    EXPECT_TRUE(update.getMetaInfoSection().empty());
    EXPECT_EQ("", update.getFlashSource());
    EXPECT_EQ("", update.getCopySource());
    EXPECT_EQ("", update.getCopyDestination());
    EXPECT_EQ("", update.getDestination());
    EXPECT_TRUE(update.getDependency() == ModuleUpdate::None);
    EXPECT_TRUE(update.getDependency().isNull());
}

TEST(ModuleUpdateTest, setSelectedTransitions)
{
    // Only statuses 1, 2 and 14 react here; 0, 3, 4 and 8 stay as they are. Selecting gives 1.
    // Deselecting gives 14 when the target is below the installed version (5 against 7), otherwise
    // 2, so an equal version (7 against 7) gives 2 as well. Deselecting also works the status out
    // again for an update that was not selected: 2 becomes 14 for target 5, and 14 becomes 2 for
    // target 9.
    const struct
    {
        int status;
        uint32_t target;
        uint32_t installed;
        bool select;
        int expected;
    } cases[] = {
        {4, 7, 7, true, 4},
        {4, 5, 7, false, 4},
        {0, 7, 7, true, 0},
        {3, 7, 7, false, 3},
        {8, 7, 7, true, 8},
        {1, 7, 7, true, 1},
        {2, 7, 7, true, 1},
        {14, 5, 7, true, 1},
        {1, 5, 7, false, 14},
        {1, 7, 7, false, 2},
        {1, 9, 7, false, 2},
        {14, 9, 7, false, 2},
        {2, 5, 7, false, 14},
        // Versions compare unsigned.
        {1, 0xffffffffu, 1, false, 2},
        {1, 1, 0xffffffffu, false, 14},
    };
    for (const auto& c : cases)
    {
        ModuleUpdate update(ModuleIdentifier("ifs", CPU, 0, c.installed, 2));
        // Without this call the target would equal the installed version, and the downgrade rows
        // could not be reached.
        update.setTargetVersion(c.target);
        // Must come before setSelected: a new update has status 4, which setSelected leaves alone.
        update.setUpdateStatus(c.status);
        update.setSelected(c.select);
        EXPECT_EQ(c.expected, update.getUpdateStatus())
            << "status " << c.status << " target " << c.target << " installed " << c.installed << " select "
            << c.select;
        EXPECT_EQ(c.expected == 1, update.isSelected());
    }
}

TEST(ModuleUpdateTest, taskPathsComeFromTheFirstTaskOfTheirTypeAndTheLastTask)
{
    // Copy paths come from the first copy task (a, b), the flash source from the first flash task
    // (c), and the destination from the last task whatever its type (f, not b or d).
    ModuleUpdate update(ModuleIdentifier("ifs", CPU, 2));
    update.addTask(task(module::TASK_TYPE_COPY_FILE, "a", "b"));
    update.addTask(task(module::TASK_TYPE_FLASH, "c", "d"));
    update.addTask(task(module::TASK_TYPE_COPY_FILE, "e", "f"));
    EXPECT_EQ("a", update.getCopySource());
    EXPECT_EQ("b", update.getCopyDestination());
    EXPECT_EQ("c", update.getFlashSource());
    EXPECT_EQ("f", update.getDestination());
    ASSERT_EQ(3u, update.getTasks().size());
    EXPECT_EQ("e", update.getTasks()[2].getSource());

    // setTasks replaces the list instead of adding to it. With no copy or flash task left, their
    // paths read as empty strings, while the delete task still supplies the destination.
    update.setTasks({task(module::TASK_TYPE_DELETE_DIR, "", "/x")});
    EXPECT_EQ("", update.getCopySource());
    EXPECT_EQ("", update.getFlashSource());
    EXPECT_EQ("/x", update.getDestination());
}

TEST(ModuleUpdateTest, sectionMapKeepsItsOrderingRule)
{
    ModuleUpdate ignoringCase(ModuleIdentifier("ifs", CPU, 2));
    // Copying a map copies its comparison object too, so this copy ignores case like the default
    // map it came from.
    ModuleUpdate::MetaInfoSection section = ignoringCase.getMetaInfoSection();
    section["RequiredComponent"] = "boot";
    EXPECT_EQ(1u, section.count("requiredcomponent"));

    // With true, the comparison distinguishes case. The rule belongs to the map object, so the
    // constructor and the setter have to carry it along with the entries.
    ModuleUpdate::MetaInfoSection exact{CaseStringLess(true)};
    exact["RequiredVersion"] = "1.2";
    const ModuleUpdate fromExact(ModuleIdentifier("ifs", CPU, 2), exact, {});
    EXPECT_EQ(0u, fromExact.getMetaInfoSection().count("requiredversion"));
    EXPECT_EQ(1u, fromExact.getMetaInfoSection().count("RequiredVersion"));

    // The target held a map that ignores case. Inserting the entries into that old map would keep
    // its rule, and the lowercase lookup would then find one entry.
    ignoringCase.setMetaInfoSection(exact);
    EXPECT_EQ(0u, ignoringCase.getMetaInfoSection().count("requiredversion"));
}

TEST(ModuleUpdateTest, markersAreRecognisedByIdentity)
{
    EXPECT_TRUE(ModuleUpdate::None.isNull());
    // None is a null pointer but NotPresent points to a real object, so a null check alone does
    // not catch both markers. The assertion stops the test before the dereference below.
    ASSERT_FALSE(ModuleUpdate::NotPresent.isNull());
    const ModuleUpdate& marker = *ModuleUpdate::NotPresent;
    EXPECT_EQ(ModuleIdentifier("NotPresent", device::DeviceIdentifier(), 0, 0, 0),
              static_cast<const ModuleIdentifier&>(marker));
    EXPECT_EQ(4, marker.getUpdateStatus());
    EXPECT_EQ(1, marker.getUpdateResult());
    EXPECT_TRUE(marker.getTasks().empty());

    ModuleUpdate update(ModuleIdentifier("ifs", CPU, 2));
    update.setDependency(ModuleUpdate::NotPresent);
    EXPECT_TRUE(update.getDependency() == ModuleUpdate::NotPresent);

    // A look-alike is a real module update, not the marker.
    const ModuleUpdate::Ptr lookAlike(new ModuleUpdate(marker));
    update.setDependency(lookAlike);
    EXPECT_FALSE(update.getDependency() == ModuleUpdate::NotPresent);
    EXPECT_FALSE(update.getDependency() == ModuleUpdate::None);
}

TEST(ModuleUpdateTest, copyTakesEveryFieldAndStaysApart)
{
    // The values set here differ from those of a new update (target 9 instead of 7, status 14
    // instead of 4, result 3 instead of 1), so a field left out of a copy shows up.
    ModuleUpdate source(ModuleIdentifier("ifs", CPU, 3, 7, 2));
    source.setTargetVersion(9);
    source.setUpdateStatus(14);
    source.setUpdateResult(3);
    source.setNew(true);
    source.setExclusive(true);
    source.setCritical(true);
    source.addTask(task(module::TASK_TYPE_FLASH, "a", "b"));
    source.setDependency(ModuleUpdate::NotPresent);

    const auto expectCopied = [&source](const ModuleUpdate& copy)
    {
        EXPECT_EQ(static_cast<const ModuleIdentifier&>(source), static_cast<const ModuleIdentifier&>(copy));
        EXPECT_EQ(9u, copy.getTargetVersion());
        EXPECT_EQ(14, copy.getUpdateStatus());
        EXPECT_EQ(3, copy.getUpdateResult());
        EXPECT_TRUE(copy.isNew() && copy.isExclusive() && copy.isCritical());
        EXPECT_EQ("b", copy.getDestination());
        EXPECT_TRUE(copy.getDependency() == ModuleUpdate::NotPresent);
    };
    expectCopied(ModuleUpdate(source));
    // Starts with another name and type, so the assignment must replace the identity part as well.
    ModuleUpdate assigned(ModuleIdentifier("other", CPU, 1));
    assigned = source;
    expectCopied(assigned);
    // A write to the copy must not reach the source, which keeps result 3.
    assigned.setUpdateResult(2);
    EXPECT_EQ(3, source.getUpdateResult());
}

} // namespace

/*
 * Checks how ModuleSelector decides whether a module is due, and how its flags are filled from a
 * release description. One table drives needsUpdate through flag combinations, versions, module
 * types and download types. The remaining tests cover the default constructor, the line logged on
 * construction and createModuleSelector, which turns the text values of an INI section into flags.
 */
#include "metainfo/ModuleSelector.h"

#include "platform/common/logging/CapturingLogBackEnd.h"

#include <cstdint>
#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload;
using orv::common::ini::CaseStringLess;
using orv::common::ini::IniMapSection;
using schedule::ModuleSelector;

namespace
{

const uint32_t MAX = 0xffffffffu;

// The members stand in the order of the constructor's arguments, and the braced rows below rely on
// that order.
struct Flags
{
    bool all, boot, app, notEqual, downgrade, emergency;
};

// The last flag stays true here, because clearing it adds a refusal of its own and would hide the
// rule under test.
const Flags NONE{false, false, false, false, false, true};
const Flags NEW_PLAN{true, false, false, false, false, true};

TEST(ModuleSelectorTest, rulesInOrder)
{
    // With all flags off, types 1 to 4 need a higher new version, as the rows for 5 to 6 and 6 to
    // 5 show, while types 5 to 8 are due even at equal versions. The boot flag makes type 1 due at
    // an equal version, the app flag does the same for type 2, and neither affects the other's
    // type. Read as signed, MAX would be -1 and the step from MAX to 0 would pass for an upgrade.
    // Clearing the emergency flag blocks download type 8 alone, so the same selector still accepts
    // type 9.
    const struct
    {
        Flags flags;
        uint32_t current, next, type;
        int downloadType;
        bool expected;
    } cases[] = {
        // Every module is due for the selector of a new plan.
        {NEW_PLAN, 9, 1, 2, 9, true},
        {NEW_PLAN, 0, 0, 3, 8, true},
        // Upgrades only, deletions and scripts always.
        {NONE, 5, 5, 2, 9, false},
        {NONE, 5, 6, 2, 9, true},
        {NONE, 6, 5, 1, 9, false},
        {NONE, 5, 5, 4, 9, false},
        {NONE, 5, 5, 5, 9, true},
        {NONE, 5, 5, 6, 9, true},
        {NONE, 5, 5, 7, 9, true},
        {NONE, 5, 5, 8, 9, true},
        {NONE, 5, 5, 9, 9, false},
        {NONE, 5, 5, 0, 9, false},
        {{false, false, false, true, false, true}, 7, 3, 2, 9, true},
        {{false, false, false, true, false, true}, 3, 7, 2, 9, true},
        {{false, false, false, true, false, true}, 3, 3, 3, 9, false},
        {{false, false, false, false, true, true}, 7, 3, 2, 9, true},
        {{false, false, false, false, true, true}, 3, 7, 2, 9, true},
        {{false, false, false, false, true, true}, 3, 3, 4, 9, false},
        {{false, true, false, false, false, true}, 4, 4, 1, 9, true},
        {{false, true, false, false, false, true}, 4, 4, 2, 9, false},
        {{false, false, true, false, false, true}, 4, 4, 2, 9, true},
        {{false, false, true, false, false, true}, 4, 4, 1, 9, false},
        {{false, false, true, false, false, true}, 4, 4, 3, 9, false},
        // Versions compare unsigned.
        {NONE, MAX, 0, 2, 9, false},
        {NONE, 0, MAX, 2, 9, true},
        {{false, false, false, false, true, true}, MAX, 0, 2, 9, true},
        {{false, false, false, true, false, true}, MAX, MAX, 2, 9, false},
        // Emergency images kept out outranks every other rule.
        {{true, true, true, true, true, false}, 1, 2, 1, 8, false},
        {{false, false, false, false, false, false}, 5, 5, 8, 8, false},
        {{true, false, false, false, false, false}, 1, 1, 2, 9, true},
        {NONE, 1, 2, 2, 8, true},
    };
    for (const auto& c : cases)
    {
        const ModuleSelector selector(c.flags.all, c.flags.boot, c.flags.app, c.flags.notEqual,
                                      c.flags.downgrade, c.flags.emergency);
        // The message prints the six flags as a row of digits in constructor order, so NEW_PLAN
        // shows up as 100001 and a failing row can be found in the table.
        EXPECT_EQ(c.expected, selector.needsUpdate(c.current, c.next, c.type, c.downloadType))
            << "flags " << c.flags.all << c.flags.boot << c.flags.app << c.flags.notEqual << c.flags.downgrade
            << c.flags.emergency << " current " << c.current << " new " << c.next << " type " << c.type
            << " download type " << c.downloadType;
    }
}

TEST(ModuleSelectorTest, defaultConstructorSelectsBootloadersAndApplications)
{
    // These defaults differ from what createModuleSelector gives for absent keys, which leaves the
    // matching flags false.
    const ModuleSelector selector;
    EXPECT_TRUE(selector.isCheckAllUpdates());
    EXPECT_TRUE(selector.isCheckAllBootloaderUpdates());
    EXPECT_TRUE(selector.isCheckAllApplicationUpdates());
    EXPECT_FALSE(selector.isCheckIfNotEqual());
    EXPECT_FALSE(selector.isUseDowngradeMode());
    EXPECT_TRUE(selector.isAllowEmergencyModules());
}

TEST(ModuleSelectorTest, initLineNamesFiveFlags)
{
    // Has to exist before the selectors, since the line is logged while they are constructed.
    orv::common::logging::LogCapture capture;
    const ModuleSelector withEmergency(true, false, true, false, true, true);
    const ModuleSelector withoutEmergency(true, false, true, false, true, false);
    const ModuleSelector defaults;
    // Three selectors but two lines: the default constructor logs nothing. The two lines are
    // identical although the emergency flag differs, because that flag is not part of the text.
    const std::vector<std::string> expected(2, "init ModuleSelector(1, 0, 1, 0, 1)");
    EXPECT_EQ(expected, capture->getMessages());
}

TEST(ModuleSelectorTest, releaseDescriptionSpellings)
{
    // Values are compared exactly, in lower case, with a complete pair of quotes allowed around
    // them. A lone quote or a trailing space makes the value false, and no spelling raises an
    // error.
    const struct
    {
        std::string value;
        bool expected;
    } spellings[] = {
        {"true", true}, {"\"true\"", true}, {"True", false},   {"TRUE", false},  {"1", false},
        {"yes", false}, {"", false},        {"\"true", false}, {"true ", false},
    };
    // The order must match the flags array below, since index k stands for both the key and the
    // flag it sets.
    const char* const keys[] = {"CheckAllUpdates", "CheckAllBootloaderUpdates", "CheckAllApplicationUpdates",
                                "CheckIfNotEqual", "UseDowngradModeForSelection"};
    for (size_t k = 0; k < 5; ++k)
    {
        for (const auto& s : spellings)
        {
            // A new section for each spelling holds a single key, so a flag set by any other key
            // shows up as a mismatch.
            IniMapSection common{CaseStringLess(false)};
            common[keys[k]] = s.value;
            const ModuleSelector selector = schedule::createModuleSelector(common);
            const bool flags[] = {selector.isCheckAllUpdates(), selector.isCheckAllBootloaderUpdates(),
                                  selector.isCheckAllApplicationUpdates(), selector.isCheckIfNotEqual(),
                                  selector.isUseDowngradeMode()};
            for (size_t f = 0; f < 5; ++f)
            {
                // Flag f may be true only where it belongs to the key that was set, which also
                // catches two keys swapped in createModuleSelector.
                EXPECT_EQ(f == k && s.expected, flags[f]) << keys[k] << " = [" << s.value << "] flag " << f;
            }
            EXPECT_TRUE(selector.isAllowEmergencyModules());
        }
    }

    IniMapSection misspelt{CaseStringLess(false)};
    // The key that is read has no 'e' after "Downgrad". With the extra letter it is a different
    // key, which is ignored without an error, so changing the spelling on either side alone would
    // lose the setting.
    misspelt["UseDowngradeModeForSelection"] = "true";
    EXPECT_FALSE(schedule::createModuleSelector(misspelt).isUseDowngradeMode());
    IniMapSection otherCase{CaseStringLess(false)};
    // Key names ignore case, unlike the values, where "True" counts as false.
    otherCase["checkallupdates"] = "true";
    EXPECT_TRUE(schedule::createModuleSelector(otherCase).isCheckAllUpdates());
}

} // namespace

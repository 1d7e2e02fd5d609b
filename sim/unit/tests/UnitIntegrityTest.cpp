// The simulated unit's module information files are signed as a real unit's are: the service's
// integrity check, which each start runs a few minutes after the start, finds a prepared unit
// whole and tells a changed one.
#include "sim/unit/tests/UnitIntegrity.h"

#include "metainfo/testsupport/TestFiles.h"
#include "metainfo/testsupport/TestSigningKey.h"
#include "metainfo/testsupport/UnitTreeBuilder.h"
#include "sim/unit/tests/UnitFixture.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::sim::unit::UnitSetup;
using orv::sim::unit::test::checkUnitIntegrity;
using orv::sim::unit::test::UnitFixture;
using orv::velmora::system::swdownload::metainfo::test::TestFiles;
using orv::velmora::system::swdownload::metainfo::test::TestSigningKey;
using orv::velmora::system::swdownload::metainfo::test::UnitTreeBuilder;

namespace
{

class UnitIntegrityTest : public UnitFixture
{
};

// Needs only the prepared files, so it makes the setup itself instead of calling startUnit, which
// would also start processes. Each case rewrites one module's information file and runs the whole
// check again; the other modules stay as prepared and must not be named.
TEST_F(UnitIntegrityTest, aPreparedUnitPassesTheCheckAndAChangedInformationFileFailsIt)
{
    m_pSetup = std::make_unique<UnitSetup>(defaultOptions());
    m_pSetup->prepare();
    const std::string folder = UnitTreeBuilder::MODULE_INFO_FOLDER;
    size_t infos = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        // Counted so that the unchanged case cannot pass merely because the folder holds no
        // information files.
        infos += entry.path().extension() == ".info" ? 1 : 0;
    }
    // The maps, every data module and the information files' own module.
    EXPECT_LE(3u, infos);

    const std::string info = folder + "/data1.info";
    // Read once, before the first case: each change starts from this text, so the changes do not
    // add up.
    const std::string original = TestFiles::read(info);
    const TestSigningKey otherKey;
    const struct
    {
        const char* name;
        // Gets the prepared text and returns what is written in its place. "another version" swaps
        // the first line and keeps the old signature, which then no longer fits the text; "no
        // signature" cuts from the first "Signature" to the end.
        std::function<std::string(const std::string&)> change;
        std::vector<std::string> failed;
    } cases[] = {
        {"as prepared", [](const std::string& text) { return text; }, {}},
        {"another version",
         [](const std::string& text) { return "Version = 2" + text.substr(text.find('\n')); },
         {"data1"}},
        {"no signature",
         [](const std::string& text) { return text.substr(0, text.find("Signature")); },
         {"data1"}},
        {"signed with another key",
         [&otherKey](const std::string&) {
             // Ignores the prepared text: this file does carry a signature, but one made with a
             // key other than the one the check verifies with.
             return UnitTreeBuilder::signedModuleInfo({{"Version", "1"}}, otherKey);
         },
         {"data1"}},
    };
    for (const auto& c : cases)
    {
        TestFiles::write(info, c.change(original));
        const auto result = checkUnitIntegrity();
        std::vector<std::string> failed;
        for (const auto& module : result.signatureErrors)
        {
            failed.push_back(module.getModuleName());
        }
        // Compares the whole list, so an additional, missing or repeated module name fails the
        // case too.
        EXPECT_EQ(c.failed, failed) << c.name;
        EXPECT_TRUE(result.integrityErrors.empty()) << c.name;
    }
}

} // namespace

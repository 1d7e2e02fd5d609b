/*
 * Checks MultiRelease, which offers its parts side by side as alternatives. The query tests build
 * a small tree of parts and run a table of questions over it through expectAnswers. The others
 * check that the release deletes the parts it was given and that an empty list ends the process.
 */
#include "metainfo/MultiRelease.h"

#include "metainfo/SequenceRelease.h"
#include "metainfo/tests/ReleaseTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

TEST(MultiReleaseTest, queries)
{
    const MultiRelease release({single("A", 1), single("B", 2), single("A", 3)});
    const Query queries[] = {
        {Query::LIST, "", "A B A"},
        // Every part offering the name contributes, not only the first.
        {Query::SEQUENCE, "A", "A@1 A@3"},
        {Query::SEQUENCE, "B", "B@2"},
        {Query::SEQUENCE, "C", ""},
        {Query::SEQUENCE, "", ""},
        {Query::SEQUENCE, "a", ""},
        {Query::INFO, "A", "A@1"},
        {Query::INFO, "B", "B@2"},
        {Query::INFO, "C", "-@0"},
        {Query::INFO, "", "-@0"},
    };
    expectAnswers(release, queries);
}

// A part contributes to a sequence only if it offers the name itself. The sequence part offers S2
// but not S1, so S1 yields nothing here, although a SequenceRelease asked directly returns its
// earlier parts for a name it does not offer. The info query has no such filter and finds S1@2.
TEST(MultiReleaseTest, sequencePartIsAskedForItsWholeSequence)
{
    const MultiRelease release(
        {single("A", 1), new SequenceRelease({single("S1", 2), single("S2", 3)}), single("S2", 4)});
    const Query queries[] = {
        {Query::LIST, "", "A S2 S2"}, {Query::SEQUENCE, "S2", "S1@2 S2@3 S2@4"},
        {Query::SEQUENCE, "S1", ""},  {Query::INFO, "S1", "S1@2"},
        {Query::INFO, "S2", "S2@3"},
    };
    expectAnswers(release, queries);
}

// A null part is tolerated: it adds no name to the list and the destructor passes over it.
TEST(MultiReleaseTest, destroysEveryPartOnce)
{
    int destroyed = 0;
    {
        const MultiRelease release({new CountedRelease(record("A", 1), destroyed), nullptr,
                                    new CountedRelease(record("B", 2), destroyed)});
        EXPECT_EQ("A B", describe(release.getReleaseList()));
        EXPECT_EQ(0, destroyed);
    }
    EXPECT_EQ(2, destroyed);
}

// EXPECT_DEATH matches the standard error of the child process, so the child redirects its
// standard output there first.
TEST(MultiReleaseDeathTest, emptyListEndsTheProcess)
{
    // The fatal assertion reports on the standard output.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            MultiRelease(std::vector<IRelease*>());
        },
        "ASSERT_FATAL.*\n.*!releaseList.empty\\(\\)");
}

} // namespace

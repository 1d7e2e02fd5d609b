/*
 * Checks SequenceRelease, whose parts are installed one after the other, with the choice of a name
 * left to the last part. Tables of questions run through expectAnswers, once with single parts and
 * once with a MultiRelease at the end. Two further tests cover the deletion of the parts and the
 * fatal assertion on an empty list.
 */
#include "metainfo/SequenceRelease.h"

#include "metainfo/MultiRelease.h"
#include "metainfo/tests/ReleaseTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

// Only the last part's names are listed, while an info query searches the earlier parts too. The
// empty name brings S3 as well, because a single release answers it with its own record.
TEST(SequenceReleaseTest, queries)
{
    const SequenceRelease release({single("S1", 1), single("S2", 2), single("S3", 3)});
    const Query queries[] = {
        {Query::LIST, "", "S3"},
        {Query::SEQUENCE, "S3", "S1@1 S2@2 S3@3"},
        {Query::SEQUENCE, "", "S1@1 S2@2 S3@3"},
        // The earlier parts come whatever the name; the last only for its own name.
        {Query::SEQUENCE, "X", "S1@1 S2@2"},
        {Query::SEQUENCE, "S1", "S1@1 S2@2"},
        {Query::INFO, "S2", "S2@2"},
        {Query::INFO, "S3", "S3@3"},
        {Query::INFO, "X", "-@0"},
    };
    expectAnswers(release, queries);
}

// The name is passed on to the last part, which picks the alternative. "C" matches neither, so
// only S1 remains.
TEST(SequenceReleaseTest, lastPartMayOfferAChoice)
{
    const SequenceRelease release({single("S1", 1), new MultiRelease({single("A", 2), single("B", 3)})});
    const Query queries[] = {
        {Query::LIST, "", "A B"},           {Query::SEQUENCE, "B", "S1@1 B@3"},
        {Query::SEQUENCE, "A", "S1@1 A@2"}, {Query::SEQUENCE, "C", "S1@1"},
        {Query::INFO, "B", "B@3"},
    };
    expectAnswers(release, queries);
}

TEST(SequenceReleaseTest, destroysEveryPartOnce)
{
    int destroyed = 0;
    {
        const SequenceRelease release(
            {new CountedRelease(record("S1", 1), destroyed), new CountedRelease(record("S2", 2), destroyed)});
        EXPECT_EQ("S1@1 S2@2", describe(release.getReleaseSequence("S2")));
    }
    EXPECT_EQ(2, destroyed);
}

// The redirect happens in the child process, whose standard error is what EXPECT_DEATH matches.
TEST(SequenceReleaseDeathTest, emptyListEndsTheProcess)
{
    // The fatal assertion reports on the standard output.
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            SequenceRelease(std::vector<IRelease*>());
        },
        "ASSERT_FATAL.*\n.*!sequenceList.empty\\(\\)");
}

} // namespace

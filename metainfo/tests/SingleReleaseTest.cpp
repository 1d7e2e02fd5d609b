/*
 * Checks SingleRelease, the leaf of a release tree, which answers from one record. Tables of
 * questions cover matching and foreign names, and a last test checks that the other fields come
 * along.
 */
#include "metainfo/SingleRelease.h"

#include "metainfo/tests/ReleaseTestSupport.h"

#include <gtest/gtest.h>

using namespace orv::velmora::system::swdownload::metainfo;
using namespace orv::velmora::system::swdownload::metainfo::test;

namespace
{

// Names must match exactly, including case and trailing blanks. The empty name gets the record as
// a sequence but not as info.
TEST(SingleReleaseTest, queries)
{
    const SingleRelease release(record("R", 1));
    const Query queries[] = {
        {Query::LIST, "", "R"},     {Query::SEQUENCE, "R", "R@1"}, {Query::SEQUENCE, "", "R@1"},
        {Query::SEQUENCE, "r", ""}, {Query::SEQUENCE, "R ", ""},   {Query::INFO, "R", "R@1"},
        {Query::INFO, "", "-@0"},   {Query::INFO, "r", "-@0"},
    };
    expectAnswers(release, queries);
}

// Here the empty name equals the record's own name, so the info query finds it too.
TEST(SingleReleaseTest, emptyReleaseNameIsStillOffered)
{
    const SingleRelease release(record("", 2));
    const Query queries[] = {
        {Query::LIST, "", "-"},
        {Query::SEQUENCE, "", "-@2"},
        {Query::SEQUENCE, "R", ""},
        {Query::INFO, "", "-@2"},
    };
    expectAnswers(release, queries);
}

TEST(SingleReleaseTest, answersCarryTheWholeRecord)
{
    ReleaseInfo info = record("R", 4);
    info.appendRelativePath("/2");
    info.setValidSignature(false);
    // The answer is kept as a copy because the release is a temporary that ends with this
    // statement.
    const ReleaseInfo answer = SingleRelease(info).getReleaseInfo("R");
    EXPECT_EQ("/media/4/2", answer.getFullPath());
    EXPECT_EQ("MUR", answer.getMainUnitVersion());
    EXPECT_EQ("B4", answer.getBuildNumber());
    EXPECT_FALSE(answer.hasValidSignature());
}

} // namespace

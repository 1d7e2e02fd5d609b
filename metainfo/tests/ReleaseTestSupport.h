/*
 * Shared helpers for the release tests, which state questions and answers as short texts. record
 * and single make parts that are recognised by name and medium number, ask puts a Query to a
 * release and has describe turn the result into text, and expectAnswers compares a whole table.
 * CountedRelease serves the ownership tests.
 */
#pragma once

#include "metainfo/IRelease.h"
#include "metainfo/ReleaseInfo.h"
#include "metainfo/SingleRelease.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::metainfo::test
{

/// A release record told apart by name and medium number.
inline ReleaseInfo record(const std::string& name, int32_t medium)
{
    // For "A" and 1 this gives the path "/media/1", the version "MUA" and the build number "B1".
    ReleaseInfo info(medium, "/media/" + std::to_string(medium));
    info.setReleaseData(name, "MU" + name, "B" + std::to_string(medium));
    return info;
}

// The caller owns the result until it hands it to a MultiRelease or SequenceRelease, which deletes
// its parts.
inline IRelease* single(const std::string& name, int32_t medium)
{
    return new SingleRelease(record(name, medium));
}

/// "name@medium" for each record, blank-separated; a default record shows as "-@0".
inline std::string describe(const std::vector<ReleaseInfo>& records)
{
    std::string text;
    for (const ReleaseInfo& info : records)
    {
        text += (text.empty() ? "" : " ") + (info.getReleaseName().empty() ? "-" : info.getReleaseName()) +
                "@" + std::to_string(info.getMedium());
    }
    return text;
}

inline std::string describe(const ReleaseInfo& info)
{
    return describe(std::vector<ReleaseInfo>{info});
}

// Names carry no medium number. An empty name shows as "-", which tells a list with one empty name
// from an empty list.
inline std::string describe(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
    {
        text += (text.empty() ? "" : " ") + (name.empty() ? "-" : name);
    }
    return text;
}

/// One question to a release tree and its expected answer in the form of describe().
struct Query
{
    enum Kind
    {
        LIST,
        SEQUENCE,
        INFO
    } kind;
    // Ignored by LIST.
    std::string name;
    std::string expected;
};

inline std::string ask(const IRelease& release, const Query& query)
{
    switch (query.kind)
    {
    case Query::LIST:
        return describe(release.getReleaseList());
    case Query::SEQUENCE:
        return describe(release.getReleaseSequence(query.name));
    case Query::INFO:
        return describe(release.getReleaseInfo(query.name));
    }
    return "?";
}

// N is deduced from the table, so a new row needs no count. The message names the query because
// failures of all rows report the same line.
template <std::size_t N> void expectAnswers(const IRelease& release, const Query (&queries)[N])
{
    for (const Query& query : queries)
    {
        EXPECT_EQ(query.expected, ask(release, query)) << "query " << query.kind << " '" << query.name << "'";
    }
}

/// A part that counts its own destruction.
class CountedRelease : public SingleRelease
{
public:
    // Keeps a reference, so the counter has to outlive the part and the release that owns it.
    CountedRelease(const ReleaseInfo& info, int& destroyed) : SingleRelease(info), m_Destroyed(destroyed) {}
    ~CountedRelease() override { ++m_Destroyed; }

private:
    int& m_Destroyed;
};

} // namespace orv::velmora::system::swdownload::metainfo::test

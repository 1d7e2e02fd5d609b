/*
 * Checks a mailbox that holds one error: setError stores it, and fetchError hands it out and says
 * whether it is new since the last fetch. Each error set on any mailbox takes the next instance
 * number, so a reader can tell a new error from a repeated one.
 */
#include "devices/most/MostErrorHandlingInfo.h"

#include <gtest/gtest.h>
#include <string>

using orv::velmora::system::swdownload::device::most::MostErrorHandlingInfo;

namespace
{

struct Fetched
{
    bool fresh;
    uint32_t instance;
    std::string text;
    uint32_t popupType, code, detail;
    bool abortDownload, triggerUnlock;
};

Fetched fetch(MostErrorHandlingInfo& info)
{
    // Zeroed first, so the fields have defined values even if a fetch should leave some of them
    // alone.
    Fetched f{};
    f.fresh =
        info.fetchError(f.instance, f.text, f.popupType, f.code, f.detail, f.abortDownload, f.triggerUnlock);
    return f;
}

TEST(MostErrorHandlingInfoTest, AnErrorIsFetchedOnceAndANewerOneReplacesAnUnfetchedOne)
{
    MostErrorHandlingInfo info;
    EXPECT_FALSE(fetch(info).fresh);

    info.setError("file handle 7", 2, 3, 0, true, false);
    const Fetched first = fetch(info);
    EXPECT_TRUE(first.fresh);
    EXPECT_EQ("file handle 7", first.text);
    EXPECT_EQ(2u, first.popupType);
    EXPECT_EQ(3u, first.code);
    EXPECT_TRUE(first.abortDownload);
    EXPECT_FALSE(first.triggerUnlock);
    const Fetched again = fetch(info);
    EXPECT_FALSE(again.fresh);
    EXPECT_EQ(first.instance, again.instance);
    EXPECT_EQ(first.text, again.text);

    // Numbers are shared by all mailboxes.
    MostErrorHandlingInfo other;
    other.setError("elsewhere", 3, 0, 1, true, false);
    info.setError("device error", 3, 0, 42, true, false);
    info.setError("unlock", 4, 0, 0, false, true);
    const Fetched latest = fetch(info);
    EXPECT_TRUE(latest.fresh);
    EXPECT_EQ("unlock", latest.text);
    // Three errors were set after the first, one on the other mailbox and two here, hence + 3.
    // "device error" was replaced before anyone fetched it.
    EXPECT_EQ(first.instance + 3, latest.instance);
    EXPECT_TRUE(latest.triggerUnlock);
    EXPECT_FALSE(latest.abortDownload);
    EXPECT_FALSE(fetch(info).fresh);
}

} // namespace

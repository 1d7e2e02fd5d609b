// The medium list: what each sequence of announcements leaves in it, its two questions, and
// the media request it sends when built.
#include "control/MediaList.h"

#include "bus/OrvEventSerializer.h"
#include "bus/media/VolumeManagementEvent.h"
#include "bus/testsupport/FakeBus.h"
#include "control/MediaEventHandler.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace orv::velmora::system::swdownload;
using media::MediaEventHandler;
namespace MediaEvents = media::MediaEvents;
using media::MediaList;
using media::VolumeManagementEvent;
using orv::common::types::SmartPtr;
using orv::communication::event::OrvEvent;
using orv::communication::testsupport::FakeBus;
using Strings = std::vector<std::string>;

namespace
{
// The arguments of one event as plain data, so that a case can spell out a whole sequence of them
// in a table.
struct Announcement
{
    uint32_t m_Event;
    uint32_t m_Medium;
    Strings m_MountPoints;
};

// A list on a handler of its own, the announcements handed to the handler directly.
struct ListWorld
{
    // The list registers with the handler when it is built, so it is declared last: the handler
    // exists before it and is destroyed after it. The null in place of a bus client keeps the bus
    // out of these tests.
    ListWorld()
        : m_Worker("zuru.dsiDiagnosisMedia"), m_Handler(m_Worker, &m_Serializer, nullptr),
          m_List(m_Handler, nullptr)
    {
    }

    // Handled on the calling thread, the worker never being started, so contents() shows the
    // effect as soon as this returns.
    void announce(const Announcement& a)
    {
        m_Handler.processEvent(
            SmartPtr<OrvEvent>(new VolumeManagementEvent(a.m_Event, a.m_Medium, a.m_MountPoints)));
    }

    // Reduces each entry to its mount points, so that the whole list can be compared with a plain
    // map.
    std::map<uint32_t, Strings> contents() const
    {
        std::map<uint32_t, Strings> media;
        for (const auto& entry : m_List.getMediaList())
        {
            media[entry.first] = entry.second.mountPoints;
        }
        return media;
    }

    orv::communication::OrvEventSerializer m_Serializer;
    utils::ZuruWorker m_Worker;
    MediaEventHandler m_Handler;
    MediaList m_List;
};

constexpr uint32_t ADDED = MediaEvents::MEDIUM_ADDED;
constexpr uint32_t REMOVED = MediaEvents::MEDIUM_REMOVED;
constexpr uint32_t PRESENT = MediaEvents::MEDIUM_PRESENT;
constexpr uint32_t CHECK = MediaEvents::MEDIUM_CHECK;
constexpr uint32_t FAILED = MediaEvents::MEDIUM_FAILED;
} // namespace

TEST(MediaListTest, AnnouncementsMakeTheList)
{
    struct Case
    {
        const char* m_Name;
        std::vector<Announcement> m_Sequence;
        std::map<uint32_t, Strings> m_Expected;
    };
    // Entries are keyed by the low 16 bits of the announced id: 0x10001 is kept as 1, 0x20004 as
    // 4, and removing 0x70001 takes out 1. An id such as 0x101 fits into 16 bits and stays as it
    // is. A later announcement replaces the mount points and does not add to them, and removal
    // looks at the id alone.
    const Case cases[] = {
        {"nothing announced", {}, {}},
        {"added, then present replaces the mount points",
         {{ADDED, 1, {"/media/sd1", "/media/sd1b"}}, {PRESENT, 1, {"/media/other"}}},
         {{1, {"/media/other"}}}},
        {"usb enters through present only",
         {{ADDED, 3, {"/media/usb0"}}, {PRESENT, 3, {"/media/usb0"}}},
         {{3, {"/media/usb0"}}}},
        {"removed takes the medium out, whatever its mount points",
         {{PRESENT, 2, {"/media/int"}}, {ADDED, 0x101, {"/media/sd2"}}, {REMOVED, 2, {"/elsewhere"}}},
         {{0x101, {"/media/sd2"}}}},
        {"removing an unknown medium changes nothing",
         {{PRESENT, 5, {"/ota"}}, {REMOVED, 1, {}}},
         {{5, {"/ota"}}}},
        {"kept by the low 16 bits",
         {{ADDED, 0x10001, {"/a"}}, {PRESENT, 0x20004, {"/b"}}},
         {{1, {"/a"}}, {4, {"/b"}}}},
        {"removed by the low 16 bits", {{ADDED, 1, {"/a"}}, {REMOVED, 0x70001, {}}}, {}},
        {"check and failed leave it alone",
         {{ADDED, 1, {"/a"}}, {CHECK, 1, {}}, {FAILED, 1, {}}, {FAILED, 2, {"/x"}}},
         {{1, {"/a"}}}},
        {"no mount points still a medium", {{PRESENT, 2, {}}}, {{2, {}}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        // A new list for each case, so nothing announced in one row is left for the next.
        ListWorld world;
        for (const Announcement& a : c.m_Sequence)
        {
            world.announce(a);
        }
        EXPECT_EQ(c.m_Expected, world.contents());
    }
}

TEST(MediaListTest, PresenceIsAskedWithTheWholeId)
{
    ListWorld world;
    // Stored under 1, the low 16 bits. The question does not shorten its argument in the same way:
    // 1 is found, 0x10001 is not. A caller holding an announced id has to reduce it first.
    world.announce({ADDED, 0x10001, {"/a"}});
    world.announce({PRESENT, 2, {}});
    EXPECT_TRUE(world.m_List.isMediumPresent(1));
    EXPECT_FALSE(world.m_List.isMediumPresent(0x10001));
    // A medium announced without mount points still counts as present.
    EXPECT_TRUE(world.m_List.isMediumPresent(2));
    EXPECT_FALSE(world.m_List.isMediumPresent(3));

    // getMediaList returns a snapshot. After the two announcements it still holds two media, with
    // medium 2 lacking mount points, while the list itself has lost medium 1.
    const MediaList::MediumMap copy = world.m_List.getMediaList();
    world.announce({REMOVED, 1, {}});
    world.announce({PRESENT, 2, {"/later"}});
    ASSERT_EQ(2u, copy.size());
    EXPECT_TRUE(copy.at(2).mountPoints.empty());
    EXPECT_EQ(1u, world.m_List.getMediaList().size());
}

// Registered before it asks, so the answer reaches it; the request is the bare id; and a
// list that is gone is told nothing more.
TEST(MediaListTest, AsksOnceWhenBuiltAndLeavesWhenDestroyed)
{
    // Bus, serializer, worker and handler are declared outside the block because they must outlive
    // the list, and the handler is used again after it has gone.
    FakeBus bus;
    orv::communication::OrvEventSerializer serializer;
    utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    MediaEventHandler handler(worker, &serializer, nullptr);
    orv::common::logging::LogCapture capture;
    {
        MediaList list(handler, &bus.m_Client);
        // The request goes out from the constructor and consists of nothing but the event id.
        EXPECT_EQ(
            std::vector<FakeBus::Frame>{orv::communication::testsupport::ints({MediaEvents::MEDIA_REQUEST})},
            bus.sentWithId(MediaEvents::MEDIA_REQUEST, 1));
        // Counts what was sent under any id, so the request is the only event the constructor puts
        // on the bus.
        EXPECT_EQ(1u, bus.sentEvents().size());
        handler.processEvent(SmartPtr<OrvEvent>(new VolumeManagementEvent(PRESENT, 1, {"/a"})));
        EXPECT_TRUE(list.isMediumPresent(1));
    }
    // The handler still works and logs this event, which proves that it was processed; the
    // destroyed list must have removed itself by then, or the handler would call into an object
    // that no longer exists.
    handler.processEvent(SmartPtr<OrvEvent>(new VolumeManagementEvent(PRESENT, 2, {"/b"})));
    EXPECT_TRUE(capture->contains("present Medium: 2"));
}

// Every file of a medium is read on a walk from "/" that follows no link: a mount point reached
// through one (or through a file, or by a ".." step) can never be read and is left out when
// the medium is announced, saying why; a medium none of whose mount points remains is refused,
// so it is never offered, and an earlier entry of it goes. A folder not there yet is no reason.
TEST(MediaListTest, MountPointsReachedThroughALinkAreLeftOutWhenAnnounced)
{
    orv::test::TemporaryDirectory temporary;
    // The temporary folder itself may lie behind a link: the rows start from where it really is.
    char resolved[PATH_MAX];
    // Without this, a temporary folder behind a link would have every row refused, also the ones
    // that expect a readable folder. The assertion is needed because the buffer is not filled in
    // when the call fails.
    ASSERT_NE(nullptr, ::realpath(temporary.getPath().c_str(), resolved));
    const std::string base = resolved;
    const std::string real = base + "/real";
    ASSERT_EQ(0, ::mkdir(real.c_str(), 0755));
    // The layout: "link" points at the folder "real", "up" points back at the base folder, and
    // "file" is a regular file. So base/up/real names an existing folder, but only by way of a
    // link in the middle of the path.
    ASSERT_EQ(0, ::symlink(real.c_str(), (base + "/link").c_str()));
    ASSERT_EQ(0, ::symlink(base.c_str(), (base + "/up").c_str()));
    temporary.write("file", "");
    const std::string link = base + "/link";
    const std::string throughLink = base + "/up/real";
    const std::string throughFile = base + "/file/real";
    // Leads to the same existing folder without any link; it is refused for the ".." in its name
    // alone, with a message of its own.
    const std::string upAndDown = base + "/real/../real";
    const std::string later = base + "/later";
    // The common end of the message for links and for files in the way, whether they stand at the
    // end of the path or in the middle.
    const std::string linkRefused = ": a symbolic link or a file stands where a folder or file is expected";
    struct Case
    {
        const char* m_Name;
        std::vector<Announcement> m_Sequence;
        std::map<uint32_t, Strings> m_Expected;
        Strings m_Lines; // every line of the list at level 4 or above
    };
    // The wording depends on the whole list of mount points: "left out" if at least one remains,
    // "refused" if none does, with one line for each unreadable one. From {link, later,
    // throughFile, real} the list keeps {later, real} in the announced order. In the last row
    // 0x10003 is logged as 65539 but concerns entry 3, which disappears, while medium 1 stays.
    const Case cases[] = {
        {"a real folder", {{PRESENT, 3, {real}}}, {{3, {real}}}, {}},
        {"a folder not there yet", {{PRESENT, 3, {later}}}, {{3, {later}}}, {}},
        {"a link at its end",
         {{PRESENT, 3, {link}}},
         {},
         {"Medium 3 refused: cannot read " + link + linkRefused}},
        {"a link on its way",
         {{ADDED, 1, {throughLink}}},
         {},
         {"Medium 1 refused: cannot read " + throughLink + linkRefused}},
        {"a file on its way",
         {{PRESENT, 2, {throughFile}}},
         {},
         {"Medium 2 refused: cannot read " + throughFile + linkRefused}},
        {"a step up",
         {{PRESENT, 2, {upAndDown}}},
         {},
         {"Medium 2 refused: cannot read " + upAndDown + ": its name leaves the folder"}},
        {"one linked mount point of two",
         {{PRESENT, 3, {real, link}}},
         {{3, {real}}},
         {"Medium 3 mount point left out: cannot read " + link + linkRefused}},
        {"a linked mount point before a readable one",
         {{ADDED, 1, {link, later, throughFile, real}}},
         {{1, {later, real}}},
         {"Medium 1 mount point left out: cannot read " + link + linkRefused,
          "Medium 1 mount point left out: cannot read " + throughFile + linkRefused}},
        {"no mount point remains",
         {{PRESENT, 3, {real}}, {PRESENT, 3, {link, upAndDown}}},
         {},
         {"Medium 3 refused: cannot read " + link + linkRefused,
          "Medium 3 refused: cannot read " + upAndDown + ": its name leaves the folder"}},
        {"an earlier entry goes",
         {{PRESENT, 3, {real}}, {PRESENT, 1, {real}}, {PRESENT, 0x10003, {link}}},
         {{1, {real}}},
         {"Medium 65539 refused: cannot read " + link + linkRefused}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        orv::common::logging::LogCapture capture;
        ListWorld world;
        for (const Announcement& a : c.m_Sequence)
        {
            world.announce(a);
        }
        EXPECT_EQ(c.m_Expected, world.contents());
        Strings lines;
        for (const orv::common::logging::LogEvent& event : capture->getEvents())
        {
            // The capture also receives what the handler logs about each announcement, so the
            // lines are picked by logger name and level.
            if (event.m_LoggerName == "orv.system.zuru.media" && event.m_Level >= 4)
            {
                // The filter lets higher levels through so that this check can fail on them: a
                // refused mount point is to be logged at level 4 exactly.
                EXPECT_EQ(4u, event.m_Level) << event.m_Message;
                lines.push_back(event.m_Message);
            }
        }
        EXPECT_EQ(c.m_Lines, lines);
        // Holds for the refused rows too: an announcement that leaves nothing in the list still
        // counts as heard.
        EXPECT_TRUE(world.m_List.hasHeard());
    }
}

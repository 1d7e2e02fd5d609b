// The media-event receiver: the wire form of the announcements, its reading through the
// process's real bus client (the manager played by the fake bus), the USB filter, the
// notifications and what it leaves behind when destroyed.
#include "control/MediaEventHandler.h"

#include "bus/OrvEventSerializer.h"
#include "bus/media/VolumeManagementEvent.h"
#include "bus/testsupport/FakeBus.h"
#include "control/api/IMediaObserver.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/Eventually.h"

#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orv::velmora::system::swdownload;
using media::MediaEventHandler;
namespace MediaEvents = media::MediaEvents;
using media::VolumeManagementEvent;
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using orv::communication::event::OrvEvent;
using orv::communication::testsupport::FakeBus;
using orv::test::eventually;
using Frame = FakeBus::Frame;
using Strings = std::vector<std::string>;

namespace
{
// Every call as a line, e.g. "added 1 [/a,/b]" or "check 4".
class RecordingObserver : public media::IMediaObserver
{
public:
    // The three calls with mount points go through the list overload of record, which adds
    // brackets even when the list is empty. Check and failed pass no list and so take the text
    // overload with its empty default: "present 2 []" against "check 2".
    void onMediumAdded(uint32_t id, Strings mountPoints) override { record("added", id, mountPoints); }
    void onMediumRemoved(uint32_t id, Strings mountPoints) override { record("removed", id, mountPoints); }
    void onMediumPresent(uint32_t id, Strings mountPoints) override { record("present", id, mountPoints); }
    void onMediumCheck(uint32_t id) override { record("check", id); }
    void onMediumFailed(uint32_t id) override { record("failed", id); }

    // Hands out a copy made under the lock, so a test may compare it while the worker thread is
    // still recording.
    Strings calls() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

private:
    // Joins the mount points with commas and passes the finished text to the other overload, which
    // takes the lock; taking it here as well would lock the non-recursive mutex twice.
    void record(const char* pKind, uint32_t id, const Strings& mountPoints)
    {
        std::string text;
        for (const std::string& mountPoint : mountPoints)
        {
            text += (text.empty() ? "" : ",") + mountPoint;
        }
        record(pKind, id, " [" + text + "]");
    }
    void record(const char* pKind, uint32_t id, const std::string& rest = std::string())
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(std::string(pKind) + " " + std::to_string(id) + rest);
    }

    mutable std::mutex m_Mutex; // guards m_Calls
    Strings m_Calls;
};

// Without mount points the announcement carries an empty list, which is all that check events and
// unusable ones need here.
SmartPtr<OrvEvent> announcement(uint32_t eventId, uint32_t mediumId, const Strings& mountPoints = {})
{
    return SmartPtr<OrvEvent>(new VolumeManagementEvent(eventId, mediumId, mountPoints));
}

// A handler on a serializer of its own and without bus, its events handed in directly.
struct Direct
{
    // The worker is not started here: processEvent does its work on the calling thread, so results
    // can be compared as soon as it returns. A test that goes through receiveEvent has to start
    // the worker itself.
    Direct() : m_Worker("zuru.dsiDiagnosisMedia"), m_Handler(m_Worker, &m_Serializer, nullptr) {}

    // Declared before the handler, which is given both the serializer and the worker: members are
    // destroyed in reverse order, so these two outlive it.
    orv::communication::OrvEventSerializer m_Serializer;
    utils::ZuruWorker m_Worker;
    MediaEventHandler m_Handler;
};
} // namespace

TEST(MediaEventHandlerTest, AnnouncementsHaveTheirWireForm)
{
    // Numbers take four bytes, lowest first: event id 0x06000002, medium id 0x101, then the count
    // 2. Each mount point follows as its length and its characters without a terminator: 2 and
    // "/a", 3 and "/bc". That makes 12 + 6 + 7 = 25 bytes.
    const Frame mountPoints = {0x02, 0x00, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02,
                               0x00, 0x00, 0x00, '/',  'a',  0x03, 0x00, 0x00, 0x00, '/',  'b',  'c'};
    // An empty list is still written as a count of 0, so this frame has 12 bytes: event id
    // 0x06000005, medium 3, count 0.
    const Frame noMountPoint = {0x05, 0x00, 0x00, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    orv::communication::OrvEventSerializer serializer;
    for (const uint32_t id : MediaEvents::RECEIVED)
    {
        SCOPED_TRACE(id);
        Frame expected = mountPoints;
        // The received ids differ in their lowest byte only, so one template serves for all of
        // them. An id that differs in a higher byte would need more than this byte replaced.
        expected[0] = static_cast<unsigned char>(id & 0xFF);
        orv::common::ipc::RpcBuffer written;
        serializer.serialize(written, VolumeManagementEvent(id, 0x101, {"/a", "/bc"}));
        EXPECT_EQ(expected, Frame(written.getData(), written.getData() + written.getSize()));

        Direct direct;
        orv::common::ipc::RpcBuffer reading;
        // Reads the hand-written bytes and not the serializer's output, so an error made the same
        // way in writing and reading cannot cancel itself out.
        reading.init(expected.data(), static_cast<uint32_t>(expected.size()));
        const auto read = direct.m_Handler.deserialize(reading);
        // The cast gives null both for an empty result and for an event of another class; the
        // assertion then ends the test before the pointer is used.
        const auto* pRead = dynamic_cast<const VolumeManagementEvent*>(read.get());
        ASSERT_NE(nullptr, pRead);
        EXPECT_EQ(id, pRead->getEventId());
        EXPECT_EQ(0x101u, pRead->getData1());
        EXPECT_EQ((Strings{"/a", "/bc"}), pRead->getData2());
        // The reader has to stop exactly at the end of the frame, after all 25 bytes; a shorter
        // position would mean that part of the last mount point was left unread.
        EXPECT_EQ(expected.size(), reading.getPos());
    }
    orv::common::ipc::RpcBuffer empty;
    serializer.serialize(empty, VolumeManagementEvent(MediaEvents::MEDIUM_FAILED, 3, {}));
    EXPECT_EQ(noMountPoint, Frame(empty.getData(), empty.getData() + empty.getSize()));
}

TEST(MediaEventHandlerTest, OtherIdsAreNotRead)
{
    Direct direct;
    // Event id 0x06001000, which is not among the received ones, followed by four bytes of
    // content.
    Frame frame = {0x00, 0x10, 0x00, 0x06, 0x01, 0x00, 0x00, 0x00};
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(frame.data(), static_cast<uint32_t>(frame.size()));
    EXPECT_EQ(nullptr, direct.m_Handler.deserialize(buffer));
    // Only the four bytes of the id have been consumed; the content of an event that is not the
    // handler's stays unread.
    EXPECT_EQ(4u, buffer.getPos());
}

TEST(MediaEventHandlerTest, ObserversAreToldPerKindAndUsbIsAddedOnlyThroughPresent)
{
    struct Case
    {
        uint32_t m_Event;
        uint32_t m_Medium;
        const char* m_Line;
        const char* m_Call; // null: no observer called
    };
    // The USB filter compares the low 16 bits of the medium id with 3. 0x10003 (65539) has 3 there
    // and is ignored when added, while 0x103 (259) does not and passes, so a comparison of the
    // lowest byte alone would be wrong. Present and removed are passed on for medium 3 as well.
    // Log and observer both get the whole id, unsigned: 0x80000005 appears as 2147483653.
    const Case cases[] = {
        {MediaEvents::MEDIUM_ADDED, 1, "add Medium: 1", "added 1 [/m/a,/m/b]"},
        {MediaEvents::MEDIUM_ADDED, 3, "ignoring Medium: 3", nullptr},
        {MediaEvents::MEDIUM_ADDED, 0x10003, "ignoring Medium: 65539", nullptr},
        {MediaEvents::MEDIUM_ADDED, 0x103, "add Medium: 259", "added 259 [/m/a,/m/b]"},
        {MediaEvents::MEDIUM_PRESENT, 3, "present Medium: 3", "present 3 [/m/a,/m/b]"},
        {MediaEvents::MEDIUM_REMOVED, 3, "remove Medium: 3", "removed 3 [/m/a,/m/b]"},
        {MediaEvents::MEDIUM_CHECK, 0x101, "check Medium: 257", "check 257"},
        {MediaEvents::MEDIUM_FAILED, 0x80000005, "failed Medium: 2147483653", "failed 2147483653"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Line);
        Direct direct;
        RecordingObserver observer;
        direct.m_Handler.addObserver(&observer);
        // Capturing starts after the observer is registered, so the comparison below covers just
        // what processEvent logs: one line per event, also for an ignored one.
        LogCapture capture;
        direct.m_Handler.processEvent(announcement(c.m_Event, c.m_Medium, {"/m/a", "/m/b"}));
        EXPECT_EQ(c.m_Call ? Strings{c.m_Call} : Strings{}, observer.calls());
        EXPECT_EQ(Strings{c.m_Line}, capture->getMessages());
        direct.m_Handler.removeObserver(&observer);
    }
}

TEST(MediaEventHandlerTest, EventsItCannotUseAreLoggedAndReachNobody)
{
    struct Case
    {
        const char* m_Name;
        SmartPtr<OrvEvent> m_Event;
        const char* m_Line;
    };
    // Each row fails at a different step: no event at all, an event with a known id (0x6000001 =
    // 100663297) but of the wrong class, and an event of the right class with an id that has no
    // notification (0x6000006 = 100663302). The second row shows that the id alone is not enough
    // to treat an event as a volume event.
    const Case cases[] = {
        {"empty pointer", SmartPtr<OrvEvent>(), "Invalid pointer to media event"},
        {"not a volume event", SmartPtr<OrvEvent>(new OrvEvent(MediaEvents::MEDIUM_ADDED)),
         "Received an event that is not a VolumeManagementEvent: eventId=100663297"},
        {"volume event of another id", announcement(0x6000006, 1), "unknown Media event 100663302"},
    };
    Direct direct;
    RecordingObserver observer;
    direct.m_Handler.addObserver(&observer);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture capture;
        direct.m_Handler.processEvent(c.m_Event);
        // Exactly one line per event; the assertion also guards the access to element 0 that
        // follows.
        ASSERT_EQ(1u, capture->getEvents().size());
        EXPECT_EQ(4u, capture->getEvents()[0].m_Level);
        EXPECT_EQ(c.m_Line, capture->getMessages()[0]);
    }
    EXPECT_TRUE(observer.calls().empty());
    direct.m_Handler.removeObserver(&observer);
}

TEST(MediaEventHandlerTest, EveryObserverGetsAListOfItsOwnInRegistrationOrder)
{
    // Changes its copy of the mount points, and takes itself out during the call.
    class Greedy : public RecordingObserver
    {
    public:
        explicit Greedy(MediaEventHandler& handler) : m_Handler(handler) {}
        void onMediumPresent(uint32_t id, Strings mountPoints) override
        {
            // Recorded before the list is changed, so the line shows what this observer was given.
            RecordingObserver::onMediumPresent(id, mountPoints);
            mountPoints.assign(1, "/changed");
            // Runs inside the notification and on its thread. removeObserver otherwise waits for a
            // running notification to end; here it has to return, or the call would wait for
            // itself.
            m_Handler.removeObserver(this);
        }

    private:
        MediaEventHandler& m_Handler;
    };
    Direct direct;
    RecordingObserver twice;
    Greedy greedy(direct.m_Handler);
    RecordingObserver last;
    RecordingObserver stranger;
    // With the argument 5 the "present Medium: 2" lines of the two events stay out of the capture,
    // and the two messages about null parameters are all that is compared at the end.
    LogCapture capture(5);
    direct.m_Handler.addObserver(&twice);
    direct.m_Handler.addObserver(&greedy);
    // A second registration of the same observer counts: it is told twice per event from here on.
    // A null pointer is logged and not added.
    direct.m_Handler.addObserver(&twice);
    direct.m_Handler.addObserver(nullptr);
    direct.m_Handler.addObserver(&last);
    direct.m_Handler.removeObserver(nullptr);
    // Removing an observer that was never added does nothing and logs nothing, unlike removing
    // null.
    direct.m_Handler.removeObserver(&stranger);

    // The first event reaches all four registrations, although one observer leaves while it is
    // being passed on. The second finds three: twice two times and last once.
    direct.m_Handler.processEvent(announcement(MediaEvents::MEDIUM_PRESENT, 2, {"/m/x"}));
    direct.m_Handler.processEvent(announcement(MediaEvents::MEDIUM_PRESENT, 2, {}));
    EXPECT_EQ((Strings{"present 2 [/m/x]", "present 2 [/m/x]", "present 2 []", "present 2 []"}),
              twice.calls());
    EXPECT_EQ((Strings{"present 2 [/m/x]"}), greedy.calls());
    // "/m/x" and not "/changed": each observer gets a copy of the mount points, so what an earlier
    // one does to its own is not seen by the next.
    EXPECT_EQ((Strings{"present 2 [/m/x]", "present 2 []"}), last.calls());
    EXPECT_TRUE(stranger.calls().empty());
    EXPECT_EQ((Strings{"media::MediaEventHandler::addObserver: Parameter is NULL!",
                       "media::MediaEventHandler::removeObserver: Parameter is NULL!"}),
              capture->getMessages());

    // One removal takes out one registration. The other one still gets the check event, so the
    // count goes from 4 to 5 and not to 6.
    direct.m_Handler.removeObserver(&twice);
    direct.m_Handler.processEvent(announcement(MediaEvents::MEDIUM_CHECK, 2));
    EXPECT_EQ(5u, twice.calls().size());
    EXPECT_EQ("check 2", twice.calls().back());
    direct.m_Handler.removeObserver(&twice);
    direct.m_Handler.removeObserver(&last);
}

// Through the process's bus client: read on its dispatch thread, told on the worker. A count
// of mount points the frame cannot hold is refused before anything is reserved, logged, and
// the client goes on with the next frame.
TEST(MediaEventHandlerTest, HostileCountsAreDroppedByTheBusClient)
{
    FakeBus& bus = FakeBus::processWide();
    utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    worker.start();
    RecordingObserver observer;
    LogCapture capture(5);
    {
        // Built with the worker alone, the handler uses the serializer and bus client of the
        // process; this is why the frames go through the process-wide fake bus and not through
        // processEvent.
        MediaEventHandler handler(worker);
        handler.addObserver(&observer);
        // Each count is followed by a single mount point "x", five bytes in all. The two extreme
        // values are far beyond that, and even 3 does not fit, because three lengths alone take 12
        // bytes.
        for (const int64_t count : {int64_t(0x7FFFFFFF), int64_t(-1), int64_t(3)})
        {
            Frame hostile = orv::communication::testsupport::ints({MediaEvents::MEDIUM_PRESENT, 1, count});
            hostile.insert(hostile.end(), {1, 0, 0, 0, 'x'});
            bus.deliverBytes(hostile);
        }
        // A sound frame behind the three refused ones. Its arrival at the observer shows that the
        // client kept reading, and since it was delivered last, the refusals have been logged by
        // then.
        bus.deliver(VolumeManagementEvent(MediaEvents::MEDIUM_PRESENT, 2, {"/m/two"}));
        EXPECT_TRUE(eventually([&] { return !observer.calls().empty(); }));
        EXPECT_EQ(Strings{"present 2 [/m/two]"}, observer.calls());
        size_t refused = 0;
        for (const std::string& line : capture->getMessages())
        {
            // Both parts have to be in the same line. The comparison yields 0 or 1, so the sum
            // counts the matching lines and other log output does not disturb it.
            refused += line.find("event 0x6000003") != std::string::npos &&
                       line.find("could not be read") != std::string::npos;
        }
        EXPECT_EQ(3u, refused);
        handler.removeObserver(&observer);
    }
    // Gone from the serializer and the client: the next announcement is nobody's.
    capture->clear();
    bus.deliver(VolumeManagementEvent(MediaEvents::MEDIUM_PRESENT, 5, {}));
    orv::common::ipc::RpcBuffer frame;
    // A serializer of its own writes the frame, so the null result below comes from reading: the
    // process's serializer no longer knows the event id once the handler is destroyed.
    orv::communication::OrvEventSerializer().serialize(
        frame, VolumeManagementEvent(MediaEvents::MEDIUM_ADDED, 5, {}));
    orv::common::ipc::RpcBuffer reading;
    reading.init(frame.getData(), frame.getSize());
    EXPECT_EQ(nullptr, orv::communication::OrvEventSerializer::getInstance()->deserialize(reading));
    worker.stop();
    EXPECT_EQ(1u, observer.calls().size());
}

// Events still queued when the handler goes reach no observer, and nothing dangles.
TEST(MediaEventHandlerTest, EventsQueuedWhenTheHandlerGoesAreDropped)
{
    // Not started until the handler is gone, so the event is certain to be still waiting in the
    // queue at that moment.
    utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    RecordingObserver observer;
    {
        orv::communication::OrvEventSerializer serializer;
        MediaEventHandler handler(worker, &serializer, nullptr);
        handler.addObserver(&observer);
        orv::communication::event::OrvEventPtr event(
            new VolumeManagementEvent(MediaEvents::MEDIUM_PRESENT, 1, {}));
        // receiveEvent only queues the event for the worker, whereas processEvent would tell the
        // observer at once.
        handler.receiveEvent(event);
    }
    std::promise<void> ran;
    // Queued behind the event, this task marks the point at which the worker has passed whatever
    // the handler left in the queue. Without it the check for no calls could come too early.
    worker.queueTask(utils::createFunctionTask([&ran] { ran.set_value(); }));
    worker.start();
    ran.get_future().wait();
    worker.stop();
    EXPECT_TRUE(observer.calls().empty());
}

// removeObserver returns only once a notification running on the worker has ended, so an
// observer may be destroyed right after.
TEST(MediaEventHandlerTest, RemovingWaitsForARunningNotification)
{
    class Blocking : public RecordingObserver
    {
    public:
        void onMediumAdded(uint32_t id, Strings mountPoints) override
        {
            // Tells the test that the worker is inside the notification. A promise can be set once
            // only, so this observer can take a single added event.
            m_Entered.set_value();
            m_Release.get_future().wait();
            // Recorded after the release, so a recorded call means that the notification is past
            // its blocking part.
            RecordingObserver::onMediumAdded(id, mountPoints);
        }
        std::promise<void> m_Entered;
        std::promise<void> m_Release;
    };
    Direct direct;
    Blocking blocking;
    direct.m_Handler.addObserver(&blocking);
    direct.m_Worker.start();
    orv::communication::event::OrvEventPtr event(
        new VolumeManagementEvent(MediaEvents::MEDIUM_ADDED, 1, {"/m"}));
    direct.m_Handler.receiveEvent(event);
    // The removal must not begin before the notification runs; otherwise there would be nothing to
    // wait for.
    blocking.m_Entered.get_future().wait();

    Strings seenWhenRemoved;
    // Removal needs a thread of its own: it blocks until the notification ends, and the
    // notification ends only after this test has released it.
    std::thread remover(
        [&]
        {
            direct.m_Handler.removeObserver(&blocking);
            // Read directly after the return. Had removeObserver come back early, the list would
            // still be empty.
            seenWhenRemoved = blocking.calls();
        });
    blocking.m_Release.set_value();
    // The join also makes the remover's write to seenWhenRemoved visible here, so the variable
    // needs no lock.
    remover.join();
    EXPECT_EQ(Strings{"added 1 [/m]"}, seenWhenRemoved);
    direct.m_Worker.stop();
}

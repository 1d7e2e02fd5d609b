// The unit's media as the download manager sees them: an observer added after the list finds
// each change in the list already when it is told.
#include "control/MediaTracking.h"

#include "bus/media/VolumeManagementEvent.h"
#include "bus/testsupport/FakeBus.h"
#include "control/api/IMediaObserver.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;
using orv::communication::testsupport::FakeBus;
using orv::test::eventually;
using Strings = std::vector<std::string>;
using Media = media::IMediaSource::MediumMap;

namespace
{
// Reads the media list on every change, as the HMI's media observer does.
class ListReader : public media::IMediaObserver
{
public:
    // Keeps a reference only, so the source has to outlive the reader.
    explicit ListReader(const media::IMediaSource& source) : m_Source(source) {}
    void onMediumAdded(uint32_t id, Strings) override { read(id); }
    void onMediumRemoved(uint32_t id, Strings) override { read(id); }
    void onMediumPresent(uint32_t id, Strings) override { read(id); }
    void onMediumCheck(uint32_t) override {}
    void onMediumFailed(uint32_t) override {}

    // Returns a copy under the lock, because the test polls this while the worker may be adding to
    // it.
    std::vector<Media> seen() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Seen;
    }
    std::vector<bool> contained() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Contained;
    }

private:
    // Asks the source before taking its own lock, so that no call into the source is made while
    // m_Mutex is held. Both results are stored under one lock, which keeps the two vectors equally
    // long: element n of each belongs to the n-th change.
    void read(uint32_t id)
    {
        const Media media = m_Source.getMedia();
        const bool contained = m_Source.contains(id);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Seen.push_back(media);
        m_Contained.push_back(contained);
    }

    const media::IMediaSource& m_Source;
    mutable std::mutex m_Mutex; // guards m_Seen and m_Contained
    std::vector<Media> m_Seen;
    std::vector<bool> m_Contained;
};
} // namespace

TEST(MediaTrackingTest, ObserversFindTheListUpToDate)
{
    FakeBus bus;
    utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
    worker.start();
    {
        // Lives in an inner block so that it is destroyed while the worker is still running and
        // before the bus goes.
        media::MediaTracking tracking(worker, &bus.m_Serializer, &bus.m_Client);
        EXPECT_EQ(1u, bus.sentWithId(media::MediaEvents::MEDIA_REQUEST, 1).size());
        ListReader reader(tracking);
        // Added when the tracking is complete and its list already registered, so the list hears
        // of each change before this reader does.
        tracking.addObserver(&reader);
        bus.deliver(media::VolumeManagementEvent(media::MediaEvents::MEDIUM_PRESENT, 3, {"/media/usb0"}));
        bus.deliver(media::VolumeManagementEvent(media::MediaEvents::MEDIUM_ADDED, 0x10001, {"/media/sd1"}));
        bus.deliver(media::VolumeManagementEvent(media::MediaEvents::MEDIUM_REMOVED, 3, {}));
        // The changes arrive on the worker thread; the comparisons need all three, and the
        // assertion ends the test if they do not come.
        ASSERT_TRUE(eventually([&] { return reader.seen().size() == 3; }));
        const Media usb = {{3, {"/media/usb0"}}};
        const Media both = {{1, {"/media/sd1"}}, {3, {"/media/usb0"}}};
        const Media sd = {{1, {"/media/sd1"}}};
        EXPECT_EQ((std::vector<Media>{usb, both, sd}), reader.seen());
        // contains takes the whole id. Medium 3 is found after its announcement; 0x10001 is not,
        // although it is in the list under 1; and 3 is no longer there after its removal.
        EXPECT_EQ((std::vector<bool>{true, false, false}), reader.contained());
        // Taken out before the reader is destroyed at the end of the block, as the tracking would
        // otherwise keep a pointer to it.
        tracking.removeObserver(&reader);
    }
    worker.stop();
}

// A request of the tester on the media worker right after start-up: the media service's answer
// is queued behind it on that worker. It waits for the answer, once and bounded.
TEST(MediaTrackingTest, RequestsOnTheMediaWorkerWaitForTheFirstAnswerOnce)
{
    // Two ways for the wait to end: the answer arrives, or the time limit passes without one.
    for (const bool answered : {true, false})
    {
        SCOPED_TRACE(answered);
        orv::common::time::FakeClock clock;
        FakeBus bus;
        utils::ZuruWorker worker("zuru.dsiDiagnosisMedia");
        worker.start();
        {
            media::MediaTracking tracking(worker, &bus.m_Serializer, &bus.m_Client);
            const auto ask = [&]
            {
                // Shared with the task because ask returns before the task has run, and the
                // promise must exist until its value is set.
                auto answer = std::make_shared<std::promise<bool>>();
                worker.queueTask(utils::createFunctionTask(
                    [&tracking, answer]
                    {
                        // Runs on the very worker that has to handle the announcement, so
                        // awaitFirstList must let that happen during the wait; simply blocking
                        // would keep the answer in the queue behind this task.
                        tracking.awaitFirstList();
                        answer->set_value(tracking.contains(3));
                    }));
                return answer->get_future();
            };
            std::future<bool> first = ask();
            // Goes on only when the worker is really waiting on the clock. If the time were
            // advanced earlier, the wait would start afterwards and nothing would end it.
            ASSERT_TRUE(clock.waitForWaiters(1));
            if (answered)
            {
                bus.deliver(
                    media::VolumeManagementEvent(media::MediaEvents::MEDIUM_PRESENT, 3, {"/media/usb0"}));
            }
            else
            {
                // Moves the fake clock by exactly the limit, so the test itself does not spend
                // that time.
                clock.advance(media::MediaTracking::FIRST_LIST_WAIT_MS);
            }
            // This limit is in real time and merely turns a hang into a failure.
            ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::seconds(60)));
            EXPECT_EQ(answered, first.get());
            // Later requests do not wait: no time passes for them.
            std::future<bool> later = ask();
            ASSERT_EQ(std::future_status::ready, later.wait_for(std::chrono::seconds(60)));
            // The clock is not moved for the second request, so a second wait would never end.
            // Without an answer it still returns at once, with medium 3 absent.
            EXPECT_EQ(answered, later.get());
        }
        worker.stop();
    }
}

/*
 * Tests the registry that collects download devices from several threads. registerDevice() wraps a
 * task device in a DownloadDeviceAdapter, puts the device under its identifier and adds a record
 * for an external one; getDownloadDevices() hands out a snapshot that later registrations do not
 * alter. Observers are told of a registration either on the registering thread or through a task
 * on their ZuruWorker. The tests note thread ids to find out where a call ran, and queue a task
 * behind a notification to know that its turn has passed.
 */
#include "control/api/GuardedDownloadDeviceList.h"

#include "control/api/DownloadDeviceAdapter.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/api/testsupport/FakeExternalDownloadDevice.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace orv::velmora::system::swdownload;
using device::DeviceIdentifier;
using device::DownloadDeviceAdapter;
using device::DownloadDeviceList;
using device::GuardedDownloadDeviceList;
using device::IDefaultDownloadDevice;
using device::IDownloadDevice;
using device::test::FakeDefaultDownloadDevice;
using device::test::FakeExternalDefaultDownloadDevice;
using device::test::FakeExternalDownloadDevice;
using orv::common::logging::LogCapture;
using orv::common::types::SmartPtr;
using utils::ZuruWorker;

// Notes the thread of every call.
class RecordingObserver : public GuardedDownloadDeviceList::IDeviceListObserver
{
public:
    void deviceListChanged(const GuardedDownloadDeviceList& registry) override
    {
        // A snapshot as an observer takes it, to have the registry's lock taken on this thread too.
        registry.getDownloadDevices();
        // Taken after the snapshot call has returned, so this thread does not hold m_Mutex while
        // it waits for the registry's lock.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Threads.push_back(std::this_thread::get_id());
        m_Called.notify_all();
    }
    // The condition is checked before the first wait, so calls made earlier count as well. False
    // means that ten seconds passed with fewer calls; more calls than asked for also satisfy it,
    // hence the separate checks of the exact number.
    bool waitForCalls(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Called.wait_for(lock, std::chrono::seconds(10), [&] { return m_Threads.size() >= count; });
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Threads;
    }

private:
    std::mutex m_Mutex; // guards the fields below
    std::condition_variable m_Called;
    std::vector<std::thread::id> m_Threads;
};

// Blocks until the worker has run the task, so it also serves as a barrier: with one thread taking
// tasks in order, whatever was queued earlier is done when it returns. Calling it on the worker
// itself would wait for ever.
std::thread::id threadOf(ZuruWorker& worker)
{
    std::promise<std::thread::id> id;
    worker.queueTask(utils::createFunctionTask([&id] { id.set_value(std::this_thread::get_id()); }));
    return id.get_future().get();
}

SmartPtr<IDefaultDownloadDevice> taskDevice(const std::string& name)
{
    return SmartPtr<IDefaultDownloadDevice>(new FakeDefaultDownloadDevice(name));
}

TEST(GuardedDownloadDeviceListTest, aSecondRegistrationReplacesTheDeviceAndAddsTheRecord)
{
    LogCapture capture;
    GuardedDownloadDeviceList registry;
    const DownloadDeviceList before = registry.getDownloadDevices();
    SmartPtr<FakeExternalDownloadDevice> first(new FakeExternalDownloadDevice("most#2", 3));
    SmartPtr<FakeExternalDownloadDevice> second(new FakeExternalDownloadDevice("most#2", 3));
    registry.registerDevice(SmartPtr<IDownloadDevice>(first));
    registry.registerDevice(SmartPtr<IDownloadDevice>(second));
    registry.registerDevice(taskDevice("cpuplus"));
    registry.registerDevice(
        SmartPtr<IDefaultDownloadDevice>(new FakeExternalDefaultDownloadDevice("abt", 1)));

    const DownloadDeviceList devices = registry.getDownloadDevices();
    EXPECT_EQ(3, std::distance(devices.begin(), devices.end()));
    EXPECT_EQ(second.get(), devices.getDevice("most#2").get());
    EXPECT_EQ(1, first.getCount()) << "the registry gave up its share of the replaced device";
    // Three records for three devices, but not the same three: most#2 counts twice, abt once, and
    // cpuplus is not external. The device map holds abt, cpuplus and most#2.
    EXPECT_EQ(3u, devices.getExternalDeviceInfoList().size());
    EXPECT_TRUE(devices.getDevice("most").isNull());
    auto* pAdapter =
        dynamic_cast<DownloadDeviceAdapter*>(devices.getDevice(DeviceIdentifier("cpuplus")).get());
    ASSERT_NE(nullptr, pAdapter);
    EXPECT_EQ("cpuplus", pAdapter->getDevice()->getDeviceIdentifier().toString());
    EXPECT_EQ("abt", devices.begin()->first.toString()) << "identifier order";
    EXPECT_TRUE(
        capture->contains("GuardedDownloadDeviceList::add(): Registering new download device most#2"));

    EXPECT_EQ(before.end(), before.find(DeviceIdentifier("cpuplus"))) << "a snapshot does not change";

    // The two typed empty pointers reach one overload each; both are refused and the count stays
    // at 3.
    registry.registerDevice(SmartPtr<IDefaultDownloadDevice>());
    registry.registerDevice(SmartPtr<IDownloadDevice>());
    EXPECT_TRUE(capture->contains("GuardedDownloadDeviceList::add(): empty device refused"));
    const DownloadDeviceList after = registry.getDownloadDevices();
    EXPECT_EQ(3, std::distance(after.begin(), after.end()));
}

TEST(GuardedDownloadDeviceListTest, aDeviceThatClaimsToBeExternalWithoutBeingItIsRefused)
{
    GuardedDownloadDeviceList registry;
    RecordingObserver observer;
    registry.addObserver(&observer, nullptr);
    SmartPtr<FakeDefaultDownloadDevice> liar(new FakeDefaultDownloadDevice("liar"));
    liar->setClaimsExternal(true);
    try
    {
        registry.registerDevice(SmartPtr<IDefaultDownloadDevice>(liar));
        FAIL() << "not refused";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ("isExternal was set to true but object is no IExternalDevice", error.what());
    }
    EXPECT_TRUE(observer.threads().empty());
    EXPECT_TRUE(registry.getDownloadDevices().getDevice("liar").isNull());

    // The lock was released: the next registration goes through.
    registry.registerDevice(taskDevice("cpuplus"));
    EXPECT_FALSE(registry.getDownloadDevices().getDevice("cpuplus").isNull());
    // The observer has no worker and is called before registerDevice() returns, so the count can
    // be read without waiting. The 1 is cpuplus; the refused device was not announced.
    EXPECT_EQ(1u, observer.threads().size());
}

TEST(GuardedDownloadDeviceListTest, observersRunOnTheirWorkerOrOnTheRegisteringThread)
{
    ZuruWorker worker("zuru.test");
    worker.start();
    const std::thread::id workerThread = threadOf(worker);
    {
        GuardedDownloadDeviceList registry;
        RecordingObserver synchronous;
        RecordingObserver onWorker;
        registry.addObserver(&synchronous, nullptr);
        registry.addObserver(&onWorker, &worker);
        registry.addObserver(nullptr, nullptr);

        registry.registerDevice(taskDevice("cpuplus"));
        ASSERT_EQ(1u, synchronous.threads().size()) << "told before registerDevice returns";
        EXPECT_EQ(std::this_thread::get_id(), synchronous.threads()[0]);
        ASSERT_TRUE(onWorker.waitForCalls(1));
        EXPECT_EQ(workerThread, onWorker.threads()[0]);

        // Removed while its task waits behind a busy worker: never called.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        // Keeps the worker busy until release is set, so the notification for powerc is still
        // queued when the observer is removed. registerDevice() returns meanwhile, as it does not
        // wait for workers.
        worker.queueTask(utils::createFunctionTask([released] { released.wait(); }));
        registry.registerDevice(taskDevice("powerc"));
        registry.removeObserver(&onWorker);
        release.set_value();
        // Runs behind the notification in the queue, so the count of 1 below is final and not just
        // early.
        EXPECT_EQ(threadOf(worker), workerThread);
        EXPECT_EQ(1u, onWorker.threads().size());
        EXPECT_EQ(2u, synchronous.threads().size());
    }
    worker.stop();
}

TEST(GuardedDownloadDeviceListTest, removingAnObserverRemovesTheEntriesOfItsFirstWorker)
{
    ZuruWorker first("zuru.first");
    ZuruWorker second("zuru.second");
    first.start();
    second.start();
    {
        GuardedDownloadDeviceList registry;
        RecordingObserver observer;
        registry.addObserver(&observer, &first);
        registry.addObserver(&observer, &second);
        // The entries are now first, second, first. The removal takes out both for first, the
        // worker of the earliest entry, and leaves the one for second.
        registry.addObserver(&observer, &first);
        registry.removeObserver(&observer);
        registry.registerDevice(taskDevice("cpuplus"));
        ASSERT_TRUE(observer.waitForCalls(1));
        // Gives a call queued on first the time to arrive before the calls are counted.
        threadOf(first);
        EXPECT_EQ(threadOf(second), observer.threads().at(0));
        EXPECT_EQ(1u, observer.threads().size());

        // The earlier removal left the entry for second, which goes now; the repeat finds nothing
        // and changes nothing.
        registry.removeObserver(&observer);
        registry.removeObserver(&observer);
        registry.registerDevice(taskDevice("powerc"));
        threadOf(second);
        EXPECT_EQ(1u, observer.threads().size());
    }
    first.stop();
    second.stop();
}

TEST(GuardedDownloadDeviceListTest, registrationsSnapshotsAndObserversFromManyThreads)
{
    ZuruWorker worker("zuru.test");
    worker.start();
    {
        GuardedDownloadDeviceList registry;
        RecordingObserver counted;
        registry.addObserver(&counted, &worker);
        const int threads = 4;
        const int perThread = 25;
        // Holds the threads back until all are created, so that their registrations overlap.
        std::atomic<bool> go{false};
        // A removed observer may still be called by a notification already under way, so
        // each outlives the threads.
        RecordingObserver passing[threads];
        std::vector<std::thread> registrars;
        for (int t = 0; t < threads; ++t)
        {
            registrars.emplace_back(
                [&, t]
                {
                    while (!go)
                    {
                    }
                    for (int i = 0; i < perThread; ++i)
                    {
                        // Thread number and counter make the name unique, dev0#1 to dev3#25, so no
                        // registration replaces another and 100 devices remain.
                        const std::string name = "dev" + std::to_string(t) + "#" + std::to_string(i + 1);
                        // i runs from 0 to 24: 13 even values register task devices and 12 odd
                        // ones external devices, which gives the 4 * 12 = 48 records expected
                        // below.
                        if (i % 2 == 0)
                        {
                            registry.registerDevice(taskDevice(name));
                        }
                        else
                        {
                            registry.registerDevice(
                                SmartPtr<IDownloadDevice>(new FakeExternalDownloadDevice(name, 3)));
                        }
                        // Without a worker the call runs on whichever thread registers, so
                        // passing[t] can be called from the other threads as well.
                        registry.addObserver(&passing[t], nullptr);
                        const DownloadDeviceList snapshot = registry.getDownloadDevices();
                        EXPECT_FALSE(snapshot.getDevice(name).isNull());
                        registry.removeObserver(&passing[t]);
                    }
                });
        }
        go = true;
        for (std::thread& registrar : registrars)
        {
            registrar.join();
        }
        const DownloadDeviceList devices = registry.getDownloadDevices();
        EXPECT_EQ(threads * perThread, std::distance(devices.begin(), devices.end()));
        EXPECT_EQ(static_cast<std::size_t>(threads * (perThread / 2)),
                  devices.getExternalDeviceInfoList().size());
        ASSERT_TRUE(counted.waitForCalls(threads * perThread));
        // The order matters: after the removal, the barrier lets a task still queued for counted
        // finish before counted goes out of scope.
        registry.removeObserver(&counted);
        threadOf(worker);
    }
    worker.stop();
}

} // namespace

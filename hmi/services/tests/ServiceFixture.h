#pragma once

// What the tests of the HMI services share: the download manager's fixture (unit root, a
// medium at RELEASE, "cpuplus" registered, the workers) with the manager over the HMI
// tracker, the USB stick always present, the stand-in HMI on the services' bus, and reading
// what the HMI received.

#include "control/tests/DownloadManagerTestSupport.h"
#include "control/tests/DownloadRunTestSupport.h"
#include "foundation/FunctionTask.h"
#include "foundation/ZuruWorker.h"
#include "hmi/services/DsiProgressTracker.h"
#include "hmi/services/tests/ServiceBus.h"
#include "sim/hmi/StandInHmi.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::dsi::test
{

/// The USB stick with the fixture's release, always present.
class OneMedium : public media::IMediaSource
{
public:
    explicit OneMedium(std::string path) : m_Path(std::move(path)) {}
    MediumMap getMedia() const override { return {{3, {m_Path}}}; }
    bool contains(uint32_t medium) const override { return medium == 3; }
    void addObserver(media::IMediaObserver*) override {}
    void removeObserver(media::IMediaObserver*) override {}

private:
    const std::string m_Path;
};

class HmiServiceFixture : public swdownload::test::DownloadManagerFixture
{
protected:
    ~HmiServiceFixture() override
    {
        // The manager uses the tracker: it goes first, after the workers (a download thread
        // held in a latch by a failed test let go first). A derived fixture stops the
        // workers before its providers go.
        m_pCpu->releaseLatch();
        m_Pool.stopAll();
        m_pManager.reset();
    }

    DownloadManagerServices services()
    {
        DownloadManagerServices services = DownloadManagerFixture::services();
        services.m_pMedia = std::make_shared<OneMedium>(RELEASE);
        services.m_pRemounter =
            std::make_shared<swdownload::test::RecordingRemounter>(m_Record, [] { return 0; });
        return services;
    }

    /// The manager over the HMI tracker, as the start-up makes it.
    DownloadManager& makeDsiManager()
    {
        m_pManager =
            std::make_unique<DownloadManager>(m_UnitState, m_Registry, m_DsiTracker, m_Pool, services());
        return *m_pManager;
    }

    utils::ZuruWorker& worker3()
    {
        return m_Pool.getWorker(utils::ZuruThreadPool::WORKER_DSI_DIAGNOSIS_MEDIA);
    }

    /// Runs the call on worker 3 and returns once it has run (and everything queued before).
    void onWorker3(const std::function<void()>& call)
    {
        std::promise<void> done;
        worker3().queueTask(utils::createFunctionTask(
            [&]
            {
                call();
                done.set_value();
            }));
        ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(10)));
    }
    void drainWorker3()
    {
        onWorker3([] {});
    }

    static bool downloadThreadRuns()
    {
        const int status = utils::ThreadControl::getStatus(utils::ThreadControl::SLOT_DOWNLOAD);
        return status == utils::ThreadControl::STATUS_RUN || status == utils::ThreadControl::STATUS_LOCK;
    }

    /// The received values of an attribute, repeats in a row counted once.
    std::vector<std::string> valuesOf(const std::string& attribute) const
    {
        std::vector<std::string> values;
        for (const orv::sim::hmi::HmiMessage& message : m_Hmi.getMessages())
        {
            if (message.kind == "attribute" && message.name == attribute &&
                (values.empty() || values.back() != message.fields.at(0)))
            {
                values.push_back(message.fields.at(0));
            }
        }
        return values;
    }

    std::size_t countOf(const std::string& attribute, const std::string& value) const
    {
        std::size_t count = 0;
        for (const orv::sim::hmi::HmiMessage& message : m_Hmi.getMessages())
        {
            count +=
                message.kind == "attribute" && message.name == attribute && message.fields.at(0) == value;
        }
        return count;
    }

    /// The answer's fields, or an empty list when none came.
    std::vector<std::string> answer(const std::string& interfaceName, const std::string& name)
    {
        const std::optional<orv::sim::hmi::HmiMessage> message = m_Hmi.expect(interfaceName, name);
        return message ? message->fields : std::vector<std::string>{"no " + name};
    }

    DsiProgressTracker m_DsiTracker;
    orv::sim::hmi::StandInHmi m_Hmi{ServiceBus::tcpUrl()};
};

} // namespace orv::velmora::system::swdownload::dsi::test

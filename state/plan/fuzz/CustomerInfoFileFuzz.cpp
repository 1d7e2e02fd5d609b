// Reads arbitrary bytes as a customer module's info file on the medium, as the update finds it
// before its steps run. No input may crash the reader or make it loop; a value never holds a
// line end, and a file past the bound gives no record.
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/PersistentDownloadSystem.h"
#include "state/plan/CustomerUpdateInfoHandler.h"
#include "state/testsupport/InProcessPersistenceClient.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace swdl = orv::velmora::system::swdownload;
using swdl::PersistentDownloadSystem;
using swdl::checksum::CheckSumData;
using swdl::customer::CustomerUpdateInfo;
using swdl::customer::CustomerUpdateInfoHandler;
using swdl::device::DeviceIdentifier;
using swdl::module::ModuleIdentifier;
using swdl::module::ModuleUpdate;
using swdl::module::UpdateTask;
using swdl::schedule::DeviceDownloadPlan;
using swdl::schedule::DownloadPlan;
using swdl::testsupport::InProcessPersistenceClient;

namespace
{
// The larger files are refused whole.
const size_t MAX_INFO_FILE_SIZE = 65536;

// A unit with a plan of one customer module, whose info file lies in the plan's info folder.
struct Unit
{
    Unit()
    {
        options.m_StorePath = directory.file("persmaster.store");
        pStore = std::make_unique<PersistentDownloadSystem>(
            std::make_shared<InProcessPersistenceClient>(options), [] { return std::string("17206"); });
        plan.addDevicePlan(DeviceDownloadPlan(cpu));
        DeviceDownloadPlan& device = plan.findDevicePlan(cpu)->second;
        ModuleUpdate infos(ModuleIdentifier("customerupdateinfos", cpu, 4));
        infos.addTask(UpdateTask(2, directory.file("infos"), "/orv/x", CheckSumData(), 0));
        device.addModule(infos);
        ModuleUpdate update(ModuleIdentifier("stationdb", cpu, 2));
        update.setUpdateStatus(1);
        device.addModule(update);
    }

    const DeviceIdentifier cpu{"cpuplus", 0};
    orv::test::TemporaryDirectory directory;
    InProcessPersistenceClient::Options options;
    std::unique_ptr<PersistentDownloadSystem> pStore;
    DownloadPlan plan;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Faulty lines are logged by design; keep the replay quiet.
    static const orv::common::logging::LogCapture quiet(6);
    static Unit s_Unit;
    s_Unit.directory.write("infos/stationdb/update.txt",
                           std::string(reinterpret_cast<const char*>(data), size));

    CustomerUpdateInfoHandler handler(*s_Unit.pStore);
    handler.findCustomerUpdates(s_Unit.plan);
    for (const CustomerUpdateInfo& info : handler.getCustomerUpdates())
    {
        if (size > MAX_INFO_FILE_SIZE || info.m_NameInfo.find('\n') != std::string::npos ||
            info.m_Version.find('\n') != std::string::npos)
        {
            std::abort();
        }
    }
    return 0;
}

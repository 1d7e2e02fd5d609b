// Builds a plan from the input as the release description of a folder, for a unit with its own
// device and a personal-POI device. Whatever the text, the build ends with a plan or a standard
// error; the unit has no metainfo key, so a plan only comes from a container that goes without
// signature, and then every source lies below the release folder and no destination or delete
// path leaves its folder.
#include "control/api/GuardedDownloadDeviceList.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "files/PathUtils.h"
#include "metainfo/ComponentRegister.h"
#include "metainfo/DownloadPlanBuilder.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "state/testsupport/HardwareFacts.h"
#include "trusted/TrustedKey.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using orv::common::types::SmartPtr;
using orv::velmora::common::test::HardwareFacts;
using orv::velmora::system::swdownload::device::GuardedDownloadDeviceList;
using orv::velmora::system::swdownload::device::IDefaultDownloadDevice;
using orv::velmora::system::swdownload::device::test::FakeDefaultDownloadDevice;
using orv::velmora::system::swdownload::metainfo::ComponentRegister;
using orv::velmora::system::swdownload::module::UpdateTask;
using orv::velmora::system::swdownload::schedule::DownloadPlan;
using orv::velmora::system::swdownload::schedule::DownloadPlanBuilder;
using orv::velmora::system::swdownload::utils::TrustedKey;
namespace utils = orv::velmora::system::swdownload::utils;

namespace
{

// The folder each input's file is written to, removed with it when the process ends.
struct ScratchFolder
{
    ScratchFolder()
        : path(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/karvex-builder-fuzz-" +
               std::to_string(getpid()))
    {
        ::mkdir(path.c_str(), 0700);
    }
    ~ScratchFolder()
    {
        ::unlink((path + "/metainfo2.txt").c_str());
        ::rmdir(path.c_str());
    }
    const std::string path;
};

GuardedDownloadDeviceList& registry()
{
    static GuardedDownloadDeviceList devices;
    static const bool filled = []
    {
        for (const char* name : {"cpuplus", "personalpoi"})
        {
            devices.registerDevice(SmartPtr<IDefaultDownloadDevice>(new FakeDefaultDownloadDevice(name)));
        }
        return true;
    }();
    (void)filled;
    return devices;
}

bool isWritingTask(int type)
{
    return type >= 1 && type <= 4;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orv::common::logging::LogCapture quiet(6);
    static const HardwareFacts facts(0, 1, 1);
    static const ScratchFolder scratch;
    const std::string& folder = scratch.path;
    static const ComponentRegister components;

    std::ofstream(folder + "/metainfo2.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    DownloadPlanBuilder builder(registry(), components, facts.getHandle(),
                                []() -> TrustedKey { throw std::runtime_error("no root key"); });
    DownloadPlan plan;
    try
    {
        plan = builder.generateDownloadPlan(1, folder, "", DownloadPlan());
    }
    catch (const std::exception&)
    {
        return 0;
    }
    for (auto device = plan.devicePlansBegin(); device != plan.devicePlansEnd(); ++device)
    {
        for (auto module = device->second.modulesBegin(); module != device->second.modulesEnd(); ++module)
        {
            for (const UpdateTask& task : (*module)->getTasks())
            {
                const std::string source = task.getSource();
                if (!source.empty() && (source.compare(0, folder.size() + 1, folder + "/") != 0 ||
                                        !utils::staysInFolder(source.substr(folder.size()))))
                {
                    std::abort();
                }
                if (isWritingTask(task.getType()) && !utils::staysInFolder(task.getDestination()))
                {
                    std::abort();
                }
            }
        }
    }
    return 0;
}

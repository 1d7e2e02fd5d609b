/*
 * Runs the service's check functions in this process, with a fake manager and a fake "cpuplus"
 * device around them, over the information files on disk. The root key is set first, then the
 * check is called directly, and the recording observer's result is read as soon as the call
 * returns.
 */
#include "sim/unit/tests/UnitIntegrity.h"

#include "control/CheckFunctions.h"
#include "control/CheckThreadGuard.h"
#include "control/api/testsupport/FakeDefaultDownloadDevice.h"
#include "control/tests/CheckTestSupport.h"
#include "foundation/ThreadControl.h"
#include "foundation/ZuruThreadPool.h"
#include "sim/trustedsvc/RootKeyFile.h"
#include "sim/unit/UnitSetup.h"

#include <stdexcept>
#include <string>

namespace orv::sim::unit::test
{

namespace swdl = orv::velmora::system::swdownload;

swdl::utils::IntegrityCheckResult checkUnitIntegrity()
{
    swdl::utils::ThreadControl control;
    swdl::utils::FakeManager manager;
    swdl::utils::ZuruThreadPool pool;
    swdl::utils::RecordingCheckObserver observer;
    swdl::utils::CheckFunctions checks(manager, pool,
                                       orv::common::types::SmartPtr<swdl::device::IDefaultDownloadDevice>(
                                           new swdl::device::test::FakeDefaultDownloadDevice("cpuplus")));
    checks.setPublicKey(orv::sim::trustedsvc::readRootKey(UnitSetup::BPRK_PEM));
    swdl::utils::CheckThreadGuard guard;
    checks.integrityCheck(guard);
    // Without this, a check that never reported would return the observer's initial result, which
    // could pass for a unit without errors.
    if (observer.m_Calls != 1)
    {
        throw std::runtime_error("the integrity check reported " + std::to_string(observer.m_Calls) +
                                 " times, not once");
    }
    return observer.m_Integrity;
}

} // namespace orv::sim::unit::test

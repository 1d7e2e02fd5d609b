/*
 * Lets a test choose the outcome of each step of an update run. The test fills m_Results of the
 * factory; create() copies the map into a new launcher, whose launch() looks its answers up there.
 * The scheduler of the run is the real DefaultUpdateScheduler. Launcher and remounter add the
 * current download state to their entries, so one list shows both the order of the calls and the
 * state each was made in.
 */
#pragma once

// Stand-ins for the update run of the download manager's tests: a launcher that answers each
// step from a script, its factory, and a remounter; all write into the shared CallRecord.

#include "control/DefaultUpdateScheduler.h"
#include "control/IUpdateLauncher.h"
#include "control/IUpdateRunFactory.h"
#include "control/tests/DownloadManagerTestSupport.h"
#include "devices/local/api/IRemounter.h"

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace orv::velmora::system::swdownload::test
{

/// Answers each step with its scripted result (1 by default) and updates nothing.
class ScriptedLauncher : public schedule::IUpdateLauncher
{
public:
    // The results are taken by value: changing the factory's map later has no effect on a launcher
    // already made. Record and system are references and must outlive it.
    ScriptedLauncher(schedule::IUpdateScheduler* pScheduler, CallRecord& record, IDownloadSystem& system,
                     std::map<int32_t, int> results)
        : IUpdateLauncher(pScheduler, nullptr, nullptr), m_Record(record), m_System(system),
          m_Results(std::move(results))
    {
    }
    int launch(int32_t step) override
    {
        m_Record.add("launch " + std::to_string(step) + " in " + std::to_string(m_System.getDownloadState()));
        // With results {{2, 0}}, launch(2) returns 0 and launch(3) returns the default 1.
        const auto result = m_Results.find(step);
        return result == m_Results.end() ? 1 : result->second;
    }

private:
    CallRecord& m_Record;
    IDownloadSystem& m_System;
    const std::map<int32_t, int> m_Results;
};

class ScriptedRunFactory : public schedule::IUpdateRunFactory
{
public:
    explicit ScriptedRunFactory(CallRecord& record) : m_Record(record) {}
    schedule::UpdateRun create(bool customerUpdate, int maxParallelDevices, progress::IProgressTracker&,
                               observers::ObserverRegistry*, IDownloadSystem& system) override
    {
        // The flag is recorded as a number: a customer update with three parallel devices gives
        // "run 1 3".
        m_Record.add("run " + std::to_string(customerUpdate) + " " + std::to_string(maxParallelDevices));
        schedule::UpdateRun run;
        // Made before the launcher, which gets a bare pointer to it. The run holds both, and
        // returning it does not move the scheduler itself.
        run.m_pScheduler = std::make_unique<schedule::DefaultUpdateScheduler>();
        run.m_pLauncher =
            std::make_unique<ScriptedLauncher>(run.m_pScheduler.get(), m_Record, system, m_Results);
        return run;
    }
    // Read anew by each create(), so a test can script a second run differently.
    std::map<int32_t, int> m_Results;

private:
    CallRecord& m_Record;
};

class RecordingRemounter : public device::IRemounter
{
public:
    // The function is called at each remount to read the state at that moment; it must not be
    // empty, or the call throws.
    RecordingRemounter(CallRecord& record, std::function<int()> state)
        : m_Record(record), m_State(std::move(state))
    {
    }
    int remount(progress::IProgressTracker&, const orv::common::logging::Logger&, bool readWrite) override
    {
        m_Record.add(std::string(readWrite ? "remount rw" : "remount ro") + " in state " +
                     std::to_string(m_State()));
        // m_WritableResult applies to the writable remount alone; going back to read-only gives 0
        // whatever the test has set.
        return readWrite ? m_WritableResult : 0;
    }
    int m_WritableResult = 0;

private:
    CallRecord& m_Record;
    std::function<int()> m_State;
};

} // namespace orv::velmora::system::swdownload::test

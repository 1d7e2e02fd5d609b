#ifndef KARVEX_CONTROL_API_TESTSUPPORT_FAKEDEFAULTDOWNLOADDEVICE_H
#define KARVEX_CONTROL_API_TESTSUPPORT_FAKEDEFAULTDOWNLOADDEVICE_H

#include "control/api/IDefaultDownloadDevice.h"
#include "control/api/IExternalDevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::test
{

/// The device state a fake answers: a fixed state, or not_ready until a time on the clock service.
class FakeReadiness
{
public:
    FakeReadiness();
    void setDeviceState(int state);
    /// not_ready until the monotonic clock (fake or real) reaches the time, then the set state.
    void setNotReadyUntil(uint64_t monotonicMillis);
    /// The question throws std::runtime_error with the text; empty: answers again.
    void setStateError(const std::string& text);
    /// Answers and counts the question.
    int query();
    std::size_t getQueries() const;

private:
    mutable std::mutex m_Mutex; // guards the fields below
    int m_State;
    uint64_t m_NotReadyUntil;
    std::size_t m_Queries;
    std::string m_StateError;
};

/**
 * A task-level device for tests of the code that drives devices. Each task's outcome is
 * scripted by the task's source: a queue of outcomes taken one per call (so a retried task
 * can fail and then succeed), success once the queue is empty. Installed versions live in a
 * file (under the unit root in unit-root tests) so that they outlive the object; a module's
 * version changes when one of its tasks succeeds and a version after update is set for it.
 * Every call is logged. Answers not scripted are the base bodies.
 */
class FakeDefaultDownloadDevice : public IDefaultDownloadDevice
{
public:
    enum OutcomeKind
    {
        SUCCEED,
        RUNTIME_ERROR, ///< std::runtime_error with the text
        POPUP_ERROR,   ///< ZuruPopupError with the text, popup type and code
        ABORT,         ///< ZuruAbortedException
        LATCH,         ///< blocks until releaseLatch, then succeeds
        FOREIGN        ///< throws an int, no std::exception
    };

    struct Outcome
    {
        OutcomeKind m_Kind;
        std::string m_Text;
        int m_PopupType;
        int m_Code;

        static Outcome succeed() { return Outcome{SUCCEED, "", 0, 0}; }
        static Outcome error(const std::string& text) { return Outcome{RUNTIME_ERROR, text, 0, 0}; }
        static Outcome popup(const std::string& text, int popupType, int code)
        {
            return Outcome{POPUP_ERROR, text, popupType, code};
        }
        static Outcome abort() { return Outcome{ABORT, "", 0, 0}; }
        static Outcome latch() { return Outcome{LATCH, "", 0, 0}; }
        static Outcome foreign() { return Outcome{FOREIGN, "", 0, 0}; }
    };

    /// Without a versions file the installed versions are kept in memory.
    explicit FakeDefaultDownloadDevice(const std::string& name, const std::string& versionsFile = "");

    // Script.
    /// Outcomes of the calls for the task with that source, in order.
    void script(const std::string& source, const std::vector<Outcome>& outcomes);
    FakeReadiness& readiness() { return m_Readiness; }
    void setDownloadType(const std::string& module, int type);
    void setHwVersion(uint32_t version);
    /// isExternalDevice answers this (true without being an IExternalDevice: a faulty device).
    void setClaimsExternal(bool external);
    /// Fixed answers instead of the base bodies; -1 takes the base body again.
    void setDefaultRetryCode(int code);
    void setAllowedRetryCodeMask(int mask);
    void setInstalledVersion(const std::string& module, uint32_t moduleType, uint32_t version);
    void setVersionAfterUpdate(const std::string& module, uint32_t version);
    /// Every task that begins appends its scope ("<device>::<module>") to the file, synced.
    void setFlashCounterFile(const std::string& path);

    // Latch.
    /// Waits (real time, bounded) until count calls are blocked in a latch.
    bool waitForLatched(std::size_t count, uint32_t realTimeoutMs = 10000);
    void releaseLatch();

    // Record.
    /// "flash SOURCE DESTINATION", "runScript SOURCE DESTINATION TIMEOUT", "fileCopy ...",
    /// "dirCopy ...", "fileDelete ...", "dirDelete ...", "setDeviceOption 1".
    std::vector<std::string> getCalls() const;

    int getDeviceState() override;
    uint32_t getDeviceHwVersion() override;
    std::vector<module::ModuleIdentifier> getCurrentSwVersions() override;
    bool isExternalDevice() override;
    void flash(const std::string& source, const std::string& destination,
               const checksum::CheckSumData& checkSumData, progress::IDownloadStatusTracker& status) override;
    void runScript(const std::string& source, const std::string& destination,
                   const checksum::CheckSumData& checkSumData, int timeout,
                   progress::IDownloadStatusTracker& status) override;
    void fileCopy(const std::string& source, const std::string& destination,
                  const checksum::CheckSumData& checkSumData,
                  progress::IDownloadStatusTracker& status) override;
    void dirCopy(const std::string& source, const std::string& destination,
                 const checksum::CheckSumData& checkSumData,
                 progress::IDownloadStatusTracker& status) override;
    void fileDelete(const std::string& source, const std::string& destination,
                    progress::IDownloadStatusTracker& status) override;
    void dirDelete(const std::string& source, const std::string& destination,
                   progress::IDownloadStatusTracker& status) override;
    int getDownloadType(const module::ModuleIdentifier& module, const std::string& destination) override;
    int defaultDownloadRetryCode(int retryCount) override;
    int allowedDownloadRetryCodeMask() override;
    void setDeviceOption(bool option) override;

private:
    struct Installed
    {
        uint32_t m_Type;
        uint8_t m_HardwareIndex;
        uint32_t m_Version;
    };

    /// Blocks in which a task's data reaches the device, each a kill point of crash tests.
    static constexpr int BLOCKS = 3;

    void countFlash(const std::string& module);
    void runTask(const std::string& call, const std::string& source,
                 progress::IDownloadStatusTracker& status);
    std::map<std::string, Installed> readInstalled() const;
    void writeInstalled(const std::map<std::string, Installed>& installed);
    void record(const std::string& call);

    const std::string m_VersionsFile;
    FakeReadiness m_Readiness;
    mutable std::mutex m_Mutex; // guards every field below
    std::condition_variable m_LatchChanged;
    std::map<std::string, std::deque<Outcome>> m_Script;
    std::map<std::string, int> m_DownloadTypes;
    std::map<std::string, Installed> m_InstalledInMemory;
    std::map<std::string, uint32_t> m_VersionsAfterUpdate;
    std::vector<std::string> m_Calls;
    std::string m_FlashCounterFile;
    uint32_t m_HwVersion;
    bool m_ClaimsExternal;
    int m_DefaultRetryCode;
    int m_AllowedMask;
    std::size_t m_Latched;
    uint64_t m_LatchGeneration;
};

/// A task-level device on an outside bus (as the basic-CAN display unit): also an IExternalDevice.
class FakeExternalDefaultDownloadDevice : public FakeDefaultDownloadDevice, public IExternalDevice
{
public:
    FakeExternalDefaultDownloadDevice(const std::string& name, int busKind,
                                      const std::string& versionsFile = "");

    /// The installed versions, bus kind and identifier.
    ExternalDeviceInfo getExternalDeviceInfo() override;
    int getBusKind() override { return m_BusKind; }

private:
    const int m_BusKind;
};

} // namespace orv::velmora::system::swdownload::device::test

#endif

#ifndef KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEREMOUNTER_H
#define KARVEX_DEVICES_LOCAL_API_TESTSUPPORT_FAKEREMOUNTER_H

#include "devices/local/api/IRemounter.h"

#include <functional>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{

/// Mounts nothing: notes each call ("rw" or "ro") and answers with the code the test chose.
class FakeRemounter : public IRemounter
{
public:
    int remount(progress::IProgressTracker& tracker, const orv::common::logging::Logger& logger,
                bool readWrite) override;

    /// The code returned for read-write (true) or read-only (false) calls from now on.
    void failWith(bool readWrite, int code);
    /// Runs before each call returns, e.g. to see what the file system holds while mounted writable.
    void onCall(std::function<void(bool readWrite)> hook) { m_Hook = std::move(hook); }

    const std::vector<std::string>& getCalls() const { return m_Calls; }

private:
    std::vector<std::string> m_Calls;
    int m_ReadWriteCode = 0;
    int m_ReadOnlyCode = 0;
    std::function<void(bool)> m_Hook;
};

} // namespace orv::velmora::system::swdownload::device

#endif

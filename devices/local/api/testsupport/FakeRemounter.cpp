/*
 * Fakes remounting for tests, with separate result codes for read-write and read-only requests.
 */
#include "devices/local/api/testsupport/FakeRemounter.h"

namespace orv::velmora::system::swdownload::device
{

int FakeRemounter::remount(progress::IProgressTracker&, const orv::common::logging::Logger&, bool readWrite)
{
    // Recorded before the hook runs, so the hook already finds this call in getCalls().
    m_Calls.push_back(readWrite ? "rw" : "ro");
    if (m_Hook)
    {
        m_Hook(readWrite);
    }
    // Read after the hook, so a failWith() made there already changes this call's result.
    return readWrite ? m_ReadWriteCode : m_ReadOnlyCode;
}

void FakeRemounter::failWith(bool readWrite, int code)
{
    (readWrite ? m_ReadWriteCode : m_ReadOnlyCode) = code;
}

} // namespace orv::velmora::system::swdownload::device

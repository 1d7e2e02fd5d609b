#ifndef KARVEX_FILES_TESTS_BINDHOLDERS_H
#define KARVEX_FILES_TESTS_BINDHOLDERS_H

#include "files/tests/MountNamespaceEnd.h"
#include "files/tests/OldFileHolders.h"

#include <memory>
#include <string>

namespace orv::test
{

/// The old file bound at point (a file) in the test's own mount namespace.
class BindHolder : public OldFileHolder
{
public:
    explicit BindHolder(std::string point);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Point;
};

/// The old file bound at a mount point in a folder of scratch over which a tmpfs is then mounted,
/// holding a file of the same name: the point's path reaches that file now.
class CoveredBindHolder : public OldFileHolder
{
public:
    explicit CoveredBindHolder(const std::string& scratch);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Cover;
    std::string m_Point;
};

/// What keeps the mount namespace that the old file is bound in: the process that made it; that
/// process once it chrooted into a folder the mount point does not lie below, so that its own mount
/// table shows no such mount; a second thread of a process whose main thread stays in the namespace
/// it had; or the thread that a process runs on once its main thread, which made it, ended.
enum class Keeper
{
    PROCESS,
    CHROOTED_PROCESS,
    SECOND_THREAD,
    THREAD_OF_AN_ENDED_MAIN_THREAD,
};

/// A process in a mount namespace of its own that binds the old file at a mount point there (in
/// scratch), kept as keeper says, for as long as it runs: the binding goes with the namespace.
class OtherNamespaceBindHolder : public OldFileHolder
{
public:
    explicit OtherNamespaceBindHolder(const std::string& scratch, Keeper keeper = Keeper::PROCESS);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Point;
    std::string m_Jail;
    Keeper m_Keeper;
    std::unique_ptr<PipedChild> m_pProcess;
    std::unique_ptr<MountNamespaceEnd> m_pEnd;
};

} // namespace orv::test

#endif

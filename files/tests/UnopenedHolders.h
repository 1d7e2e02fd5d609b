#ifndef KARVEX_FILES_TESTS_UNOPENEDHOLDERS_H
#define KARVEX_FILES_TESTS_UNOPENEDHOLDERS_H

#include "files/tests/OldFileHolders.h"

#include <memory>
#include <string>

namespace orv::test
{

class PipedChild;

/**
 * A process that holds the old file by an O_PATH descriptor, taken for each try: the inode held
 * without an open, so no lease tells it, and the blocks stay with the inode once the name is gone.
 */
class PathDescriptorHolder : public OldFileHolder
{
public:
    PathDescriptorHolder();
    ~PathDescriptorHolder() override;

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::unique_ptr<PipedChild> m_pProcess;
};

/**
 * An overlay mounted for each try at scratch's "overlay" in the test's own mount namespace, its
 * lower layers the target's folder and scratch's empty "lower" (off the target's partition), through
 * which the old file is looked up (a stat, never an open) and which stays mounted until letGo: the
 * overlay's cached lookup keeps the lower file's inode, and its blocks, without an open.
 */
class LookedUpThroughOverlayHolder : public OldFileHolder
{
public:
    explicit LookedUpThroughOverlayHolder(const std::string& scratch);

    std::string hold(const std::string& target) override;
    void letGo() override;

private:
    std::string m_Overlay;
    std::string m_Lower;
};

} // namespace orv::test

#endif

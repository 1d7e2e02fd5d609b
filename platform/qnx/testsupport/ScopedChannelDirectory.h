#ifndef ORV_QNX_TESTSUPPORT_SCOPEDCHANNELDIRECTORY_H
#define ORV_QNX_TESTSUPPORT_SCOPEDCHANNELDIRECTORY_H

#include <string>

namespace orv::qnx::testsupport
{

/**
 * Points the channel directory (ORV_IPC_DIR) at a fresh private directory for the life of
 * the object, so tests running at once never meet; child processes started meanwhile
 * inherit it. Restores the previous setting and removes the directory at the end.
 */
class ScopedChannelDirectory
{
public:
    ScopedChannelDirectory();
    ~ScopedChannelDirectory();
    ScopedChannelDirectory(const ScopedChannelDirectory&) = delete;
    ScopedChannelDirectory& operator=(const ScopedChannelDirectory&) = delete;

    /// The private directory; the channel directory is getPath(), getBase() + "/ipc".
    const std::string& getBase() const { return m_Base; }
    const std::string& getPath() const { return m_Path; }

private:
    std::string m_Base;
    std::string m_Path;
    bool m_HadPrevious;
    std::string m_Previous;
};

} // namespace orv::qnx::testsupport

#endif

#ifndef KARVEX_FILES_TESTS_FUSEFOLDER_H
#define KARVEX_FILES_TESTS_FUSEFOLDER_H

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::test
{

/**
 * A FUSE file system of the test's own mounted at a folder, in the calling thread's mount namespace,
 * and served by a thread of the test over /dev/fuse: a root folder holding the given entries, empty
 * folders or empty files, each a place another mount may stand on. Every name and attribute it gives
 * is valid for no time, so every walk through it asks the server again. It can stop answering, as a
 * program serving a file system that hangs does: the requests then wait in it, and whoever made them
 * waits with them, until it answers again or it ends (the connection is aborted then: they fail).
 */
class FuseFolder
{
public:
    /// A name in its root folder.
    struct Entry
    {
        std::string m_Name;
        bool m_Folder = true; // else an empty regular file
    };

    /// Mounted at folder (an empty folder), served; nullptr, with whyNot, where the machine gives none
    /// (no /dev/fuse, mounts refused).
    static std::unique_ptr<FuseFolder> mount(const std::string& folder, const std::vector<Entry>& entries,
                                             std::string& whyNot);
    /// As mount, but for the user owner of group group (user_id, group_id, no allow_other): only
    /// processes of exactly that user and group may reach into it, root neither.
    static std::unique_ptr<FuseFolder> mountFor(uid_t owner, gid_t group, const std::string& folder,
                                                const std::vector<Entry>& entries, std::string& whyNot);
    /// Detaches it, with every mount on it, and aborts its connection.
    ~FuseFolder();
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    /// From now on every request waits unanswered.
    void stopAnswering();
    /// Answers the requests that wait, and every one after.
    void answerAgain();
    /// The requests that wait for an answer now ("LOOKUP point"), one a line.
    std::string waiting() const;

private:
    struct Server;
    explicit FuseFolder(std::unique_ptr<Server> pServer);

    std::unique_ptr<Server> m_pServer;
};

} // namespace orv::test

#endif

#ifndef KARVEX_FILES_LINKFREEPATH_H
#define KARVEX_FILES_LINKFREEPATH_H

#include <string>
#include <sys/types.h>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Opens what lies below a folder one name at a time, never following a symbolic link on the
 * way or at the end: a link planted in a tree (by a medium or by an earlier payload) cannot
 * send a read or a write out of it. The folder itself is opened as given; "/" makes the whole
 * path link-free. Names are split at "/"; empty and "." steps are skipped, a ".." step is
 * refused (EINVAL). Each function returns a descriptor the caller owns, or -1 with errno set
 * (ELOOP or ENOTDIR when a link is in the way).
 */
class LinkFreePath
{
public:
    LinkFreePath() = delete;

    /// The folder a walk starts from, opened as given ("" is ".").
    static int openStart(const std::string& folder);

    /// One step of a walk: the folder step (a single name) in the open folder folder, never a link.
    static int openStep(int folder, const std::string& step);

    /// The folder name below folder; with create, missing folders are made (mode 0755 before the umask).
    static int openFolder(const std::string& folder, const std::string& name, bool create);

    /// The folder holding the last step of name, which goes to leaf (EINVAL when name has none).
    static int openParent(const std::string& folder, const std::string& name, bool create, std::string& leaf);

    /// The same for a whole path, walked from "/" (a relative path from the working folder).
    static int openParent(const std::string& path, bool create, std::string& leaf);

    /// The file name below folder, opened with flags plus O_NOFOLLOW and O_CLOEXEC.
    static int openFile(const std::string& folder, const std::string& name, int flags, mode_t mode = 0);

    /**
     * A regular file below folder opened for reading. What stands at the name is looked at (its
     * status, the name not followed) before it is opened, so a pipe, a device or a socket is never
     * opened at all and no read of the result can block without end. Refused: ELOOP or ENOTDIR
     * for a link in the way, EISDIR for a folder, EINVAL for anything else that is not a
     * regular file.
     */
    static int openForReading(const std::string& folder, const std::string& name);

    /// The same for a whole path, walked from "/" (a relative path from the working folder).
    static int openForReading(const std::string& path);

    /// The same for the single name leaf in the open folder folder.
    static int openRegular(int folder, const std::string& leaf);

    /**
     * The one way the service reads a file of a release medium (descriptions, lists, payloads,
     * scripts, archives, images): openForReading of the whole path. std::runtime_error naming
     * the path and why, when it is refused.
     */
    static int openMediumFile(const std::string& path);

    /// Checks path as openMediumFile does, for a path handed to a peer that reads the file itself.
    static void checkMediumFile(const std::string& path);

    /// Why a file at path was refused, from the errno of the refusal.
    static std::string refusal(const std::string& path, int error);

    /// Splits a path into the folder its walk starts from ("/" or ".") and the name below it.
    static void splitRoot(const std::string& path, std::string& folder, std::string& name);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

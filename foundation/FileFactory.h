#ifndef FOUNDATION_FILEFACTORY_H
#define FOUNDATION_FILEFACTORY_H

#include "platform/common/logging/Logger.h"

#include <fstream>
#include <ios>
#include <string>

namespace orv::common::utils
{

// Opens a file through a standard stream. A file on a local disk file system is written
// through a shadow copy (the path with ".new" appended) that is flushed, synchronised and
// renamed over the target on commit, so the target is always either wholly old or wholly new.
class FileFactory
{
public:
    // The steps of a commit at which tests can inject a failure (or end the process).
    enum FaultPoint
    {
        FAULT_COPY,
        FAULT_FLUSH,
        FAULT_SYNC,
        FAULT_RENAME,
        // The target's and its directory's fsync, after the rename.
        FAULT_SYNC_AFTER_RENAME
    };
    // Returns true to make the step fail as if the system call had failed.
    typedef bool (*FaultHook)(FaultPoint point, const std::string& path);
    typedef bool (*FileSystemTest)(const std::string& path);

    FileFactory();
    FileFactory(const std::string& path, std::ios_base::openmode mode);
    FileFactory(const FileFactory&) = delete;
    FileFactory& operator=(const FileFactory&) = delete;
    // Commits a file that is still open.
    ~FileFactory();

    // Whether the open succeeded shows in the stream's state.
    void open(const std::string& path, std::ios_base::openmode mode);
    // Commits; true when the data reached the target (always for a file opened to read).
    bool close();
    // Closes without committing: a shadow file is removed and the target stays as it was.
    // A file written directly (no shadow) keeps what reached it.
    void discard();
    // True when the data reached the target; on any failure before the rename the target
    // is left untouched.
    bool flushAndSync(bool reopen);

    std::fstream& getStream() { return m_File; }
    const std::string& getTargetPath() const { return m_TargetPath; }
    const std::string& getShadowPath() const { return m_ShadowPath; }
    bool isShadow() const { return m_Shadow; }

    // Whether files on the path's file system may be written through a shadow file: true
    // for the local disk file systems (qnx6 on the unit; ext2/3/4, xfs, btrfs, tmpfs,
    // overlay and their kin on Linux). False when the path cannot be examined.
    static bool isQnx6(const std::string& path);
    // Copies the whole content; false unless every byte reached the target.
    static bool copyFile(const std::string& source, const std::string& target);

    // Test seams; a null pointer restores the real behaviour.
    static void setFileSystemTest(FileSystemTest test);
    static void setFaultHook(FaultHook hook);

private:
    bool mayUseShadow(const std::string& path) const;
    bool syncPath(const std::string& path, int flags, int line, FaultPoint point);
    void keepTargetMode();
    void syncDirectory();
    void logSystemError(const std::string& text, const std::string& path, int line);

    logging::Logger m_Logger;
    std::fstream m_File;
    std::string m_TargetPath;
    std::string m_ShadowPath;
    std::ios_base::openmode m_Mode;
    bool m_Shadow;
    bool m_Truncate;
    bool m_ReadOnly;
};

} // namespace orv::common::utils

#endif

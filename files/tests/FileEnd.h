#ifndef KARVEX_FILES_TESTS_FILEEND_H
#define KARVEX_FILES_TESTS_FILEEND_H

#include <string>
#include <vector>

namespace orv::test
{

/**
 * A file as its file system knows it, past its names: the handle it gives for it. A file whose
 * last name went gives its blocks back only once the last thing that refers to it lets go, and
 * that need not happen where the test let go last: a mount namespace another program's look kept
 * past its last process is torn down in that program, its mounts put only after its listing lost
 * them. A test that counts the room of a file system waits for such a file to end first.
 */
class FileEnd
{
public:
    /// The file now at path, its file system asked through the folder mounted (a handle of none
    /// where the file system gives no handle).
    FileEnd(const std::string& path, const std::string& mounted);

    /**
     * Whether the file ended within 30 s, sleeping 1, 2, 4 ... 256 ms between looks (true also
     * where there is no handle or this process may not open by one: nothing to wait for then).
     * False, with why. A look opens the file by its handle as a path only, and closes it at once.
     */
    bool waitEnded(std::string& why) const;

private:
    std::string m_Path;
    std::string m_Mounted;
    std::vector<unsigned char> m_Handle; // a struct file_handle with its bytes, or nothing
};

} // namespace orv::test

#endif

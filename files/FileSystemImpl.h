#ifndef KARVEX_FILES_FILESYSTEMIMPL_H
#define KARVEX_FILES_FILESYSTEMIMPL_H

#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// The file-system steps behind FileSystem; stateless.
class FileSystemImpl
{
public:
    FileSystemImpl() = delete;

    /// Turns every run of "/" into one "/", in place.
    static void collapseSlashes(std::string& path);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

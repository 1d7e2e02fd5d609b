#ifndef KARVEX_FILES_FILESYSTEM_H
#define KARVEX_FILES_FILESYSTEM_H

#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// The file-system operations the rest of the service calls; stateless.
class FileSystem
{
public:
    FileSystem() = delete;

    /// Turns every run of "/" into one "/", in place.
    static void collapseSlashes(std::string& path);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

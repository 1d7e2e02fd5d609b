#include "files/FileSystem.h"

#include "files/FileSystemImpl.h"

namespace orv::velmora::system::swdownload::utils
{

void FileSystem::collapseSlashes(std::string& path)
{
    FileSystemImpl::collapseSlashes(path);
}

} // namespace orv::velmora::system::swdownload::utils

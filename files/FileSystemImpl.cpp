#include "files/FileSystemImpl.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::utils
{

void FileSystemImpl::collapseSlashes(std::string& path)
{
    const auto end = std::unique(path.begin(), path.end(),
                                 [](char left, char right) { return left == '/' && right == '/'; });
    path.erase(end, path.end());
}

} // namespace orv::velmora::system::swdownload::utils

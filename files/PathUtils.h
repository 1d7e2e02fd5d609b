#ifndef KARVEX_FILES_PATHUTILS_H
#define KARVEX_FILES_PATHUTILS_H

#include <cstdint>
#include <string>

namespace orv::velmora::system::swdownload::utils
{

/// The name ends with ".tar.gz".
bool isTarGzFile(const std::string& name);
/// The name ends with ".tar" (so a ".tar.gz" name is not a tar name).
bool isTarFile(const std::string& name);

/**
 * Turns a path into the service's internal form: behind the internal path prefix when one
 * is set and the path lacks it; otherwise absolute ("/" for the empty path).
 */
void toInternalPath(std::string& path);

/// The directory can be opened.
bool directoryExists(const std::string& path);

/// Size of the file in bytes; 0 when it cannot be opened.
int64_t getFileSize(const std::string& path);

} // namespace orv::velmora::system::swdownload::utils

#endif

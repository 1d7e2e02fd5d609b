#ifndef ORV_COMMON_UTILS_FILEUTILS_H
#define ORV_COMMON_UTILS_FILEUTILS_H

#include <string>
#include <vector>

namespace orv::common::utils
{

// Something exists at the path (symbolic links are followed).
bool fileExists(const std::string& path);
// The path names a regular file (symbolic links are followed).
bool isFile(const std::string& path);
// The path names a directory (symbolic links are followed).
bool isDirectory(const std::string& path);

// Appends to result the paths of the entries of directory whose names match the glob
// pattern, each path beginning with the directory as given. Without recursion every
// matching entry is listed (files and sub-directories); with directoriesOnly only
// sub-directories. With recursion the search also descends into sub-directories (never
// through a symbolic link) and lists the matching files of every level, or with
// directoriesOnly the matching sub-directories of every level. Names are listed sorted
// within each directory. True when at least one entry was listed.
bool findFiles(const std::string& directory, const std::string& pattern, std::vector<std::string>& result,
               bool recursive, bool directoriesOnly);

// Creates the directory with any missing parents (mode 0755: never writable by others);
// true when it exists afterwards.
bool mkdir(const std::string& path);
// Removes a directory with all its content; true on success. Symbolic links inside
// (and the path itself, when it is one) are removed as links, never followed.
bool recursiveRmDir(const std::string& path);
// Moves a file or directory; true on success.
bool renameFile(const std::string& from, const std::string& to);
// Removes one file (or symbolic link); true on success.
bool deleteFile(const std::string& path);
// Strips trailing '/' characters in place; the root "/" stays.
void removeTrailingSlashes(std::string& path);
// Sets (overwrites) a variable of this process's environment; true on success.
bool setEnvironmentVariable(const std::string& name, const std::string& value);

} // namespace orv::common::utils

#endif

#ifndef KARVEX_FILES_PATHUTILS_H
#define KARVEX_FILES_PATHUTILS_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * True when name, taken below a folder, stays inside it: no step is ".." and no NUL byte cuts
 * the name short. Steps end at "/" and also at "\\", since media are written on machines of
 * both kinds. Empty and "." steps, a leading "/" and a trailing "/" stay in the folder.
 * Every check of a name from outside (a medium, an archive, a list) against its folder is
 * this one.
 */
bool staysInFolder(const std::string& name);

/// Drops every "." step that a "/" follows ("a/./b" and "./a/b" become "a/b"), so that one file
/// spelled in two ways is one path; a last "." step stays, as it names a folder.
void dropDotSteps(std::string& path);

/// The steps of a name that stays in its folder, split at "/" with empty and "." steps
/// dropped; false (steps untouched) when the name would leave it.
bool splitStepsInFolder(const std::string& name, std::vector<std::string>& steps);

/**
 * Modes of what an update installs: readable and runnable by every process of the unit, never
 * writable by others, so that no process can replace an installed program or library. Every
 * installed file and folder gets the same mode: a medium's file system need not carry an
 * execute bit, and a program installed without one would not run. Set on the installed
 * object's own descriptor, never through a link.
 */
constexpr mode_t INSTALLED_FOLDER_MODE = 0755;
constexpr mode_t INSTALLED_FILE_MODE = 0755;

/// The name ends with ".tar.gz".
bool isTarGzFile(const std::string& name);
/// The name ends with ".tar" (so a ".tar.gz" name is not a tar name).
bool isTarFile(const std::string& name);

/**
 * Turns a path into the service's internal form: behind the internal path prefix when one
 * is set and the path lacks it; otherwise absolute ("/" for the empty path).
 */
void toInternalPath(std::string& path);

/// The path names a directory (a symbolic link is followed).
bool directoryExists(const std::string& path);

/// Size of the regular file in bytes, read through LinkFreePath::openForReading; 0 for anything
/// else (a link included) or when it is not there.
int64_t getFileSize(const std::string& path);

} // namespace orv::velmora::system::swdownload::utils

#endif

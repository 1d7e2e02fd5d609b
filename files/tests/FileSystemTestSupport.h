#ifndef KARVEX_FILES_TESTS_FILESYSTEMTESTSUPPORT_H
#define KARVEX_FILES_TESTS_FILESYSTEMTESTSUPPORT_H

#include "control/api/progress/ProgressRange.h"
#include "files/FileSystem.h"

#include <cstdint>
#include <functional>
#include <ios>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace orv::test
{

/// The block size of the records of the file-system tests.
constexpr uint64_t BLOCK = 524288;
/// A step that is the whole of the progress.
extern const velmora::system::swdownload::progress::ProgressRange WHOLE;

/// Changes the byte at offset of the file at path.
void flipByte(const std::string& path, std::streamoff offset);

/// Reports that stay between 0 and 100, never go back and end at 100.
void expectSaneProgress(const std::vector<double>& progress);

/// Every entry below root by its path relative to root: a file's content, "<folder>" or "<other>".
/// Hidden entries are listed too, so a staged copy left behind shows.
std::map<std::string, std::string> treeOf(const std::string& root);

/// Bytes of the regular files below root, hidden ones included: what a tree takes of its file system.
uint64_t bytesBelow(const std::string& root);

/// The free bytes of a file system with free bytes beside the file at path, and with what removing
/// that file frees (its allocated blocks) once it is gone, as the copy asks for them.
velmora::system::swdownload::utils::FileSystem::FreeSpace freeingOnRemoval(uint64_t free,
                                                                           const std::string& path);

/// What a file of size bytes takes of the file system of path (which stands) written in its place, by
/// the rule a copy in place judges its room by: with more than that free once its old file is gone,
/// it fits.
uint64_t bytesInPlace(const std::string& path, uint64_t size);

/// No file this process writes may grow past limit bytes while it lives: a write there fails with
/// EFBIG, as one on a full file system fails with ENOSPC (the signal that would end the process is
/// ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_Before;
    void (*m_Signal)(int);
};

/// Whether name is a staged copy of the file leaf, of any number.
bool isStagedCopyOf(const std::string& name, const std::string& leaf);

/// What removing dst frees now, on a look through /proc of its own.
uint64_t freedNow(const std::string& dst);

/// One "hashes.txt" record.
std::string listEntry(const std::string& name, const std::string& content, const std::string& type);

/// What a medium holder does to a listed file while a copy runs: the three tamperings, and the
/// file cut short of its record.
struct Change
{
    std::string name;
    std::function<void(const std::string&)> apply;
};

std::vector<Change> mediumChanges();

} // namespace orv::test

#endif

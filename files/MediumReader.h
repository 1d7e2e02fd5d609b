#ifndef KARVEX_FILES_MEDIUMREADER_H
#define KARVEX_FILES_MEDIUMREADER_H

#include "platform/common/os/FileDescriptor.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Opens medium files one after the other as LinkFreePath::openMediumFile does (walked link-free,
 * regular files only, looked at before they are opened), keeping the folders of the last walk
 * open: the next file's walk starts from the deepest folder the two paths share, so the files of
 * one folder, or of neighbouring folders, cost a step or none instead of a walk from the root.
 * Names are compared step by step as the walk takes them. At most MAX_KEPT folders are kept, so a
 * deep path holds no more descriptors than that. For the files of one step (a folder's copy), not
 * to be kept: a folder renamed meanwhile is still the one walked.
 */
class MediumReader
{
public:
    MediumReader() = default;
    MediumReader(const MediumReader&) = delete;
    MediumReader& operator=(const MediumReader&) = delete;

    /// A descriptor of path the caller owns; std::runtime_error naming path and why when refused.
    int open(const std::string& path);

    static constexpr std::size_t MAX_KEPT = 16;

private:
    std::string m_Root; // the walk's start of the folders kept ("/" or ".")
    // The folders kept: the start, then one per step of m_Steps, in the walk's order.
    std::vector<std::unique_ptr<orv::common::os::FileDescriptor>> m_Folders;
    std::vector<std::string> m_Steps;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

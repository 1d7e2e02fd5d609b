/*
 * Opens a file by resuming the previous file's walk where the two paths part. A call drops the
 * kept folders the new path does not share, walks the remaining steps and opens the last name with
 * openRegular. m_Folders and m_Steps must change together: there is one more folder than there are
 * steps, since the first is the start.
 */
#include "files/MediumReader.h"

#include "files/LinkFreePath.h"
#include "files/PathUtils.h"

#include <cerrno>
#include <stdexcept>

namespace orv::velmora::system::swdownload::utils
{

using orv::common::os::FileDescriptor;

int MediumReader::open(const std::string& path)
{
    std::string root;
    std::string name;
    LinkFreePath::splitRoot(path, root, name);
    std::vector<std::string> steps;
    if (!splitStepsInFolder(name, steps) || steps.empty())
    {
        throw std::runtime_error(LinkFreePath::refusal(path, EINVAL));
    }
    const std::string leaf = steps.back();
    steps.pop_back();
    // What the last walk shares with this one stays; the rest of it is closed.
    std::size_t shared = 0;
    // An empty m_Folders means no start folder is open, which is also the case after openStart
    // failed with m_Root already set.
    if (root == m_Root && !m_Folders.empty())
    {
        while (shared < m_Steps.size() && shared < steps.size() && m_Steps[shared] == steps[shared])
        {
            ++shared;
        }
        // After "a/b/x", the path "a/c/y" shares one step, so the start folder and "a" stay.
        m_Folders.resize(shared + 1);
        m_Steps.resize(shared);
    }
    else
    {
        m_Folders.clear();
        m_Steps.clear();
        m_Root = root;
        const int start = LinkFreePath::openStart(root);
        if (start < 0)
        {
            throw std::runtime_error(LinkFreePath::refusal(path, errno));
        }
        m_Folders.push_back(std::make_unique<FileDescriptor>(start));
    }
    // Kept while there is room, walked through below that.
    std::unique_ptr<FileDescriptor> pDeeper;
    for (std::size_t index = shared; index < steps.size(); ++index)
    {
        const int parent = pDeeper ? pDeeper->get() : m_Folders.back()->get();
        const int folder = LinkFreePath::openStep(parent, steps[index]);
        if (folder < 0)
        {
            // The folders added before the failure still match m_Steps, so a later call can build
            // on them.
            throw std::runtime_error(LinkFreePath::refusal(path, errno));
        }
        if (!pDeeper && m_Folders.size() <= MAX_KEPT)
        {
            m_Folders.push_back(std::make_unique<FileDescriptor>(folder));
            m_Steps.push_back(steps[index]);
        }
        else
        {
            // Replacing pDeeper closes the folder above, which openStep has finished using as
            // parent.
            pDeeper = std::make_unique<FileDescriptor>(folder);
        }
    }
    const int fd = LinkFreePath::openRegular(pDeeper ? pDeeper->get() : m_Folders.back()->get(), leaf);
    if (fd < 0)
    {
        throw std::runtime_error(LinkFreePath::refusal(path, errno));
    }
    return fd;
}

} // namespace orv::velmora::system::swdownload::utils

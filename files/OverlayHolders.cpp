#include "files/OverlayHolders.h"

#include "files/holders/MountListing.h"
#include "foundation/TextUtils.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// The layer paths an overlay's options name: its upper layer and each lower one ("lowerdir=A:B",
// or one option per layer where it was mounted so: "lowerdir+=A", "datadir+=B"). The work folder
// lies on the upper layer's file system. elsewhere tells whether a file's data may lie in another
// layer file than the one it shows: a layer of data only ("A::B", "datadir+=B") or metacopy=on.
std::vector<std::string> layersOf(const std::string& options, bool& upper, bool& elsewhere)
{
    std::vector<std::string> layers;
    upper = false;
    elsewhere = false;
    std::string::size_type start = 0;
    while (start < options.size())
    {
        const std::string::size_type end = std::min(options.find(',', start), options.size());
        const std::string option = options.substr(start, end - start);
        start = end + 1;
        const std::string::size_type equals = option.find('=');
        if (equals == std::string::npos)
        {
            continue;
        }
        const std::string name = option.substr(0, equals);
        const std::string value = unescapeOctal(option.substr(equals + 1));
        elsewhere = elsewhere || name == "datadir+" || option == "metacopy=on" ||
                    (name == "lowerdir" && value.find("::") != std::string::npos);
        if (name == "upperdir")
        {
            upper = true;
            layers.push_back(value);
        }
        else if (name == "lowerdir" || name == "lowerdir+" || name == "datadir+")
        {
            // A colon within a layer's name is written "\:": the pieces then do not read as
            // absolute paths and are not found, so the overlay may lie anywhere.
            std::string::size_type from = 0;
            for (;;)
            {
                const std::string::size_type colon =
                    name == "lowerdir" ? value.find(':', from) : std::string::npos;
                layers.push_back(value.substr(from, colon == std::string::npos ? colon : colon - from));
                if (colon == std::string::npos)
                {
                    break;
                }
                from = colon + 1;
            }
        }
    }
    return layers;
}

// Whether an overlay that shows inode shown for a file may show the layer file of inode: the same
// number, or that number with the layer's index in the high bits, where the overlay maps the
// inodes of layers on several file systems into one range (xino). Any inode of 32 bits is taken for
// one so mapped: at worst a file counts as held that is not.
bool showsInode(uint64_t shown, uint64_t inode)
{
    constexpr uint64_t LOW = 0xFFFFFFFFU;
    return shown == inode || (inode <= LOW && shown > LOW && (shown & LOW) == inode);
}
} // namespace

void OverlayHolders::clear()
{
    m_Mounts.clear();
    m_Overlays.clear();
    m_ByMount.clear();
}

void OverlayHolders::addMount(std::size_t space, uint64_t id, uint64_t device, const std::string& type,
                              const std::string& options, const std::string& where)
{
    if (type != "overlay")
    {
        m_Mounts.emplace(id, NONE);
        return;
    }
    // One overlay however many mounts and namespaces show it.
    auto found = std::find_if(m_Overlays.begin(), m_Overlays.end(),
                              [device](const Overlay& overlay) { return overlay.m_Device == device; });
    if (found == m_Overlays.end())
    {
        Overlay overlay;
        overlay.m_Device = device;
        overlay.m_Where = where;
        overlay.m_LayerPaths = layersOf(options, overlay.m_Upper, overlay.m_DataElsewhere);
        // Without its options' layers nothing says where it lies.
        if (overlay.m_LayerPaths.empty())
        {
            overlay.m_LayerPaths.emplace_back();
        }
        overlay.m_Layers.assign(overlay.m_LayerPaths.size(), 0);
        overlay.m_Placed.assign(overlay.m_LayerPaths.size(), false);
        overlay.m_Served.assign(overlay.m_LayerPaths.size(), false);
        m_Overlays.push_back(std::move(overlay));
        found = m_Overlays.end() - 1;
    }
    // The service's own namespace first, then the others in the order they were listed.
    const auto at = std::lower_bound(found->m_Spaces.begin(), found->m_Spaces.end(), space);
    if (at == found->m_Spaces.end() || *at != space)
    {
        found->m_Spaces.insert(at, space);
    }
    m_Mounts.emplace(id, static_cast<std::size_t>(found - m_Overlays.begin()));
}

void OverlayHolders::placeLayers(const Reach& reach)
{
    for (bool placedMore = true; placedMore;)
    {
        placedMore = false;
        for (Overlay& overlay : m_Overlays)
        {
            overlay.m_Unreached.clear();
            for (std::size_t layer = 0; layer < overlay.m_LayerPaths.size(); ++layer)
            {
                const std::string& path = overlay.m_LayerPaths[layer];
                std::string why = path.empty() ? "its options name no layer" : std::string();
                for (std::size_t space : overlay.m_Spaces)
                {
                    uint64_t device = 0;
                    std::string type;
                    if (overlay.m_Placed[layer] || path.empty() || !reach(space, path, device, type, why))
                    {
                        continue;
                    }
                    // A layer on an overlay (one over another) may lie on any file system below it.
                    overlay.m_Layers[layer] = type == "overlay" ? 0 : device;
                    overlay.m_Placed[layer] = true;
                    overlay.m_Served[layer] = MountListing::isKernelServed(type);
                    overlay.m_KernelServed = std::all_of(overlay.m_Served.begin(), overlay.m_Served.end(),
                                                         [](bool served) { return served; });
                    placedMore = true;
                }
                if (!overlay.m_Placed[layer] && overlay.m_Unreached.empty())
                {
                    overlay.m_Unreached =
                        "its layer " + path + " is reached from none of the namespaces that list it: " + why;
                }
            }
        }
    }
}

bool OverlayHolders::placedOnKernelServed(uint64_t device) const
{
    return std::any_of(m_Overlays.begin(), m_Overlays.end(),
                       [device](const Overlay& overlay)
                       { return overlay.m_Device == device && overlay.m_KernelServed; });
}

void OverlayHolders::heldThrough(uint64_t mountId, uint64_t inode)
{
    m_ByMount.emplace_back(mountId, inode);
}

void OverlayHolders::endLook(const HeldFiles::Files& files)
{
    if (m_Overlays.empty())
    {
        m_ByMount.clear();
        return;
    }
    for (const auto& [mountId, inode] : m_ByMount)
    {
        const auto found = m_Mounts.find(mountId);
        if (found == m_Mounts.end())
        {
            // A descriptor whose mount was not told, or that no namespace listed (unmounted since,
            // or of a namespace that could not be read), may be of any overlay.
            for (Overlay& overlay : m_Overlays)
            {
                overlay.m_HeldUntold = true;
            }
        }
        else if (found->second != NONE)
        {
            m_Overlays[found->second].m_Inodes.push_back(inode);
        }
    }
    m_ByMount.clear();
    for (const HeldFiles::File& file : files)
    {
        for (Overlay& overlay : m_Overlays)
        {
            if (file.first == overlay.m_Device)
            {
                overlay.m_Inodes.push_back(file.second);
            }
        }
    }
}

OverlayHolders::Answer OverlayHolders::holds(uint64_t device, uint64_t inode, std::string& why) const
{
    for (const Overlay& overlay : m_Overlays)
    {
        const bool onDevice = std::any_of(overlay.m_Layers.begin(), overlay.m_Layers.end(),
                                          [device](uint64_t layer) { return layer == device || layer == 0; });
        if (!onDevice || (overlay.m_Inodes.empty() && !overlay.m_HeldUntold))
        {
            continue;
        }
        const bool told = !overlay.m_Upper && !overlay.m_DataElsewhere && !overlay.m_HeldUntold &&
                          std::none_of(overlay.m_Layers.begin(), overlay.m_Layers.end(),
                                       [](uint64_t layer) { return layer == 0; });
        if (!told)
        {
            why = "a process holds a file through the overlay at " + overlay.m_Where +
                  ", which does not tell which of its layers' files it is" +
                  (overlay.m_Unreached.empty() ? std::string() : " (" + overlay.m_Unreached + ")");
            return Answer::UNKNOWN;
        }
        if (std::any_of(overlay.m_Inodes.begin(), overlay.m_Inodes.end(),
                        [inode](uint64_t shown) { return showsInode(shown, inode); }))
        {
            return Answer::HELD;
        }
    }
    return Answer::FREE;
}

} // namespace orv::velmora::system::swdownload::utils

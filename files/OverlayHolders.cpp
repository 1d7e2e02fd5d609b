#include "files/OverlayHolders.h"

#include "files/MountTable.h"
#include "foundation/TextUtils.h"

#include <algorithm>

namespace orv::velmora::system::swdownload::utils
{

namespace
{
// Whether path lies in the folder point (or is it).
bool liesIn(const std::string& path, const std::string& point)
{
    return point == "/" || (path.compare(0, point.size(), point) == 0 &&
                            (path.size() == point.size() || path[point.size()] == '/'));
}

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
    m_Points.clear();
    m_Overlays.clear();
    m_TableStart = 0;
    m_ByMount.clear();
}

void OverlayHolders::beginTable(const std::string& root)
{
    m_Root = root;
}

void OverlayHolders::addMount(uint64_t id, uint64_t device, const std::string& mountPoint,
                              const std::string& type, const std::string& options)
{
    m_Points.emplace_back(mountPoint, device);
    if (type != "overlay")
    {
        return;
    }
    Overlay overlay;
    overlay.m_Id = id;
    overlay.m_Device = device;
    overlay.m_MountPoint = m_Root + mountPoint;
    overlay.m_LayerPaths = layersOf(options, overlay.m_Upper, overlay.m_DataElsewhere);
    m_Overlays.push_back(std::move(overlay));
}

void OverlayHolders::endTable()
{
    for (std::size_t index = m_TableStart; index < m_Overlays.size(); ++index)
    {
        Overlay& overlay = m_Overlays[index];
        for (const std::string& path : overlay.m_LayerPaths)
        {
            // The last of the mounts at the longest leading folder is the one on top.
            uint64_t device = 0;
            std::string::size_type longest = 0;
            for (const auto& [point, pointDevice] : m_Points)
            {
                if (!path.empty() && path[0] == '/' && liesIn(path, point) && point.size() >= longest)
                {
                    longest = point.size();
                    device = pointDevice;
                }
            }
            overlay.m_Layers.push_back(device);
        }
        // Without its options' layers nothing says where it lies.
        if (overlay.m_Layers.empty())
        {
            overlay.m_Layers.push_back(0);
        }
        overlay.m_LayerPaths.clear();
    }
    m_TableStart = m_Overlays.size();
    m_Points.clear();
}

void OverlayHolders::dropTable()
{
    m_Overlays.resize(m_TableStart);
    m_Points.clear();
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
    // A layer on an overlay (one over another, or a path named in another mount namespace that
    // reaches an overlay here) may lie on any file system below it.
    for (Overlay& overlay : m_Overlays)
    {
        for (uint64_t& layer : overlay.m_Layers)
        {
            const bool onOverlay =
                std::any_of(m_Overlays.begin(), m_Overlays.end(),
                            [layer](const Overlay& other) { return other.m_Device == layer; });
            layer = onOverlay ? 0 : layer;
        }
    }
    for (Overlay& overlay : m_Overlays)
    {
        for (const auto& [mountId, inode] : m_ByMount)
        {
            if (mountId == overlay.m_Id)
            {
                overlay.m_Inodes.push_back(inode);
            }
            // A descriptor whose mount was not told may be of any overlay.
            overlay.m_HeldUntold = overlay.m_HeldUntold || mountId == 0;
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
            why = "a process holds a file through the overlay at " + overlay.m_MountPoint +
                  ", which does not tell which of its layers' files it is";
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

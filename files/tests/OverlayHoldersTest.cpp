// How a file stands that a process may hold through an overlay, from the mounts the namespaces list,
// where each layer's path is reached, and what /proc showed: told where the overlay shows its
// layers' own inodes, every file of its layers' file systems held where it cannot, nothing where no
// layer lies on the file's file system.
#include "files/OverlayHolders.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::OverlayHolders;

namespace
{
using Answer = OverlayHolders::Answer;

// The devices of the file systems: the machine's root, the old file's partition, another partition
// and the overlay's own.
constexpr uint64_t ROOT = 0x801;
constexpr uint64_t DATA = 0x802;
constexpr uint64_t OTHER = 0x803;
constexpr uint64_t OVERLAY = 0x2a;
constexpr uint64_t OVERLAY_ID = 70;
constexpr uint64_t OLD_INODE = 13;

struct Line
{
    uint64_t id;
    uint64_t device;
    const char* point;
    const char* type;
    std::string options;
};

// The service's namespace: "/" on ROOT, /data on DATA, /other on OTHER, then the case's own mounts.
std::vector<Line> tableWith(const std::vector<Line>& own)
{
    std::vector<Line> table = {
        {1, ROOT, "/", "ext4", "rw"}, {2, DATA, "/data", "ext4", "rw"}, {3, OTHER, "/other", "ext4", "rw"}};
    table.insert(table.end(), own.begin(), own.end());
    return table;
}

Line overlay(const std::string& options)
{
    return Line{OVERLAY_ID, OVERLAY, "/merged", "overlay", options};
}

// Where each path a namespace's root reaches lies (device, type); a path not here is reached nowhere.
using Places = std::map<std::pair<std::size_t, std::string>, std::pair<uint64_t, std::string>>;

// The places of the service's namespace that the cases' layers name.
Places servicePlaces()
{
    Places places;
    for (const char* path :
         {"/data/d", "/data/empty", "/data/e", "/data/x", "/data/l", "/data/w", "/data 2/d", "/data 2/e"})
    {
        places[{0, path}] = {DATA, "ext4"};
    }
    for (const char* path : {"/other/l", "/other/x", "/other/d", "/other/u", "/other/w", "/other/a"})
    {
        places[{0, path}] = {OTHER, "ext4"};
    }
    places[{0, "/l2"}] = {ROOT, "ext4"};
    return places;
}

OverlayHolders::Reach reachIn(const Places& places)
{
    return [&places](std::size_t space, const std::string& path, uint64_t& device, std::string& type,
                     std::string& why)
    {
        const auto found = places.find({space, path});
        if (found == places.end())
        {
            why = "No such file or directory";
            return false;
        }
        device = found->second.first;
        type = found->second.second;
        return true;
    };
}

void addAll(OverlayHolders& overlays, std::size_t space, const std::vector<Line>& lines)
{
    for (const Line& line : lines)
    {
        overlays.addMount(space, line.id, line.device, line.type, line.options,
                          std::string(space == 0 ? "" : "/proc/42/root") + line.point);
    }
}
} // namespace

TEST(OverlayHoldersTest, AFileHeldThroughAnOverlayIsToldWhereTheOverlayShowsItsLayersInodes)
{
    const struct
    {
        const char* name;
        std::vector<Line> lines;
        std::vector<std::pair<uint64_t, uint64_t>> descriptors; // (mount ID, inode)
        HeldFiles::Files mapped;
        Answer answer;
    } cases[] = {
        {"lower layers on its file system, the old file open through it",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{OVERLAY_ID, OLD_INODE}},
         {},
         Answer::HELD},
        {"lower layers on its file system, the old file mapped through it",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {},
         {{OVERLAY, OLD_INODE}},
         Answer::HELD},
        {"lower layers on its file system, another file held through it",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {{OVERLAY, OLD_INODE + 2}},
         Answer::FREE},
        {"layers mounted one per option",
         tableWith({overlay("ro,lowerdir+=/data/d,lowerdir+=/other/x")}),
         {{OVERLAY_ID, OLD_INODE}},
         {},
         Answer::HELD},
        {"a layer of data only: a file shows its metadata layer file's inode",
         tableWith({overlay("ro,lowerdir+=/other/d,datadir+=/data/x")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer of data only, named after two colons",
         tableWith({overlay("ro,lowerdir=/other/d::/data/x,redirect_dir=follow")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"metadata copied up alone",
         tableWith({overlay("ro,lowerdir=/other/d:/data/x,metacopy=on")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"an upper layer on its file system: a copied-up file shows its lower file's inode",
         tableWith({overlay("rw,lowerdir=/data/l,upperdir=/data/d,workdir=/data/w")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a lower layer on another file system, the old file held by its own inode",
         tableWith({overlay("rw,lowerdir=/data/d:/other/l")}),
         {},
         {{OVERLAY, OLD_INODE}},
         Answer::HELD},
        {"a lower layer on another file system, the old file held with its layer's index in the high bits",
         tableWith({overlay("rw,lowerdir=/other/l:/data/d,xino=on")}),
         {{OVERLAY_ID, (1ULL << 63) | OLD_INODE}},
         {},
         Answer::HELD},
        {"a lower layer on another file system, another file held",
         tableWith({overlay("rw,lowerdir=/data/d:/other/l")}),
         {{OVERLAY_ID, (1ULL << 63) | (OLD_INODE + 1)}},
         {{OVERLAY, OLD_INODE + 1}},
         Answer::FREE},
        {"an upper layer on another file system: the old file may be held from before a copy-up",
         tableWith({overlay("rw,lowerdir=/data/d,upperdir=/other/u,workdir=/other/w")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"its layers on other file systems only",
         tableWith({overlay("rw,lowerdir=/other/l:/l2")}),
         {{OVERLAY_ID, OLD_INODE}},
         {{OVERLAY, OLD_INODE}},
         Answer::FREE},
        {"nothing held through it",
         tableWith({overlay("rw,lowerdir=/data/l,upperdir=/data/d,workdir=/data/w")}),
         {{2, OLD_INODE}},
         {{OTHER, OLD_INODE}},
         Answer::FREE},
        {"a descriptor whose mount was not told",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{0, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer that no namespace reaches (a link, \"..\", /proc/self/fd/N on the way): it may lie "
         "anywhere",
         tableWith({overlay("rw,lowerdir=/data/current/d:/other/l")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a descriptor whose mount no namespace listed (unmounted since)",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{OVERLAY_ID + 9, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer path not absolute: it may lie anywhere",
         tableWith({overlay("rw,lowerdir=d:/other/l")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer whose name holds a colon",
         tableWith({overlay("rw,lowerdir=/other/a\\:b:/other/l")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer whose name holds an escaped blank",
         tableWith({{4, DATA, "/data 2", "ext4", "rw"}, overlay("rw,lowerdir=/data\\0402/d:/data\\0402/e")}),
         {{OVERLAY_ID, OLD_INODE}},
         {},
         Answer::HELD},
        {"a layer on another overlay",
         tableWith({{4, OVERLAY + 1, "/data/o", "overlay", "ro,lowerdir=/other/a:/other/l"},
                    overlay("rw,lowerdir=/data/o/d:/data/e")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OverlayHolders overlays;
        const Places places = [&]
        {
            Places all = servicePlaces();
            all[{0, "/data/o/d"}] = {OVERLAY + 1, "overlay"};
            return all;
        }();
        // A look before, whose overlay is forgotten.
        overlays.addMount(0, 9, OVERLAY, "overlay", "rw,lowerdir=/data/d:/data/e", "/old");
        overlays.placeLayers(reachIn(places));
        overlays.heldThrough(9, OLD_INODE);
        overlays.clear();

        addAll(overlays, 0, c.lines);
        overlays.placeLayers(reachIn(places));
        for (const auto& [mountId, inode] : c.descriptors)
        {
            overlays.heldThrough(mountId, inode);
        }
        overlays.endLook(c.mapped);
        std::string why;
        EXPECT_EQ(c.answer, overlays.holds(DATA, OLD_INODE, why)) << why;
        const std::string told = "a process holds a file through the overlay at /merged, which does not tell "
                                 "which of its layers' files it is";
        EXPECT_EQ(c.answer == Answer::UNKNOWN ? told : "", why.substr(0, told.size()));
        // A layer reached from nowhere is named, with why.
        if (std::string(c.name).find("no namespace reaches") != std::string::npos)
        {
            EXPECT_EQ(
                " (its layer /data/current/d is reached from none of the namespaces that list it: No such "
                "file or directory)",
                why.substr(std::min(why.size(), told.size())));
        }
    }
}

// An overlay is one file system in every namespace that lists it: its layers are placed once, each
// from the service's own namespace first where that lists it (what the same words reach from a
// container's root, where its root moved, is not where they lie), and a log line names it as the
// service reaches its first mount.
TEST(OverlayHoldersTest, EachLayerIsPlacedOnceTheServicesNamespaceFirst)
{
    OverlayHolders overlays;
    addAll(overlays, 1,
           {{11, ROOT, "/", "ext4", "rw"},
            {13, OVERLAY, "/", "overlay", "rw,lowerdir=/srv/l,upperdir=/srv/u,workdir=/srv/w"}});
    addAll(overlays, 0,
           {{1, ROOT, "/", "ext4", "rw"},
            {2, DATA, "/srv", "ext4", "rw"},
            {14, OVERLAY, "/c/merged", "overlay", "rw,lowerdir=/srv/l,upperdir=/srv/u,workdir=/srv/w"}});
    Places places;
    for (const char* path : {"/srv/l", "/srv/u", "/srv/w"})
    {
        places[{0, path}] = {DATA, "ext4"};
        places[{1, path}] = {OTHER, "ext4"};
    }
    std::vector<std::size_t> asked;
    overlays.placeLayers(
        [&](std::size_t space, const std::string& path, uint64_t& device, std::string& type, std::string& why)
        {
            asked.push_back(space);
            return reachIn(places)(space, path, device, type, why);
        });
    EXPECT_EQ(std::vector<std::size_t>(2, 0), asked)
        << "each layer is placed once, from the service's namespace";
    overlays.heldThrough(13, OLD_INODE + 1);
    overlays.endLook({});
    std::string why;
    EXPECT_EQ(Answer::FREE, overlays.holds(OTHER, OLD_INODE, why)) << why;
    EXPECT_EQ(Answer::UNKNOWN, overlays.holds(DATA, OLD_INODE, why));
    EXPECT_EQ(
        "a process holds a file through the overlay at /proc/42/root/, which does not tell which of its "
        "layers' files it is",
        why);
}

// Where the namespace that lists an overlay first cannot reach a layer, the next one that lists it
// places it; a layer reached only through another overlay is placed once that overlay's layers are,
// and an overlay with a layer on a file system another program serves is never looked into.
TEST(OverlayHoldersTest, ALayerIsPlacedByTheNextNamespaceOrThroughAnOverlayPlacedBefore)
{
    OverlayHolders overlays;
    addAll(overlays, 0, {{1, ROOT, "/", "ext4", "rw"}});
    addAll(overlays, 1,
           {{21, OVERLAY, "/", "overlay", "rw,lowerdir=/base/l,upperdir=/base/u,workdir=/base/w"}});
    addAll(overlays, 0,
           {{22, OVERLAY, "/ctr", "overlay", "rw,lowerdir=/base/l,upperdir=/base/u,workdir=/base/w"},
            {23, OVERLAY + 1, "/ctr/inner", "overlay", "ro,lowerdir=/ctr/data/d"},
            {24, OVERLAY + 2, "/fused", "overlay", "ro,lowerdir=/fuse/d"}});
    const auto reach = [&overlays](std::size_t space, const std::string& path, uint64_t& device,
                                   std::string& type, std::string&)
    {
        if (space == 0 && path.compare(0, 6, "/base/") == 0)
        {
            device = ROOT;
            type = "ext4";
            return true;
        }
        // Through the first overlay's folders: only once its layers are known to lie on file
        // systems the kernel serves.
        if (space == 0 && path == "/ctr/data/d" && overlays.placedOnKernelServed(OVERLAY))
        {
            device = DATA;
            type = "ext4";
            return true;
        }
        if (space == 0 && path == "/fuse/d")
        {
            device = OTHER;
            type = "fuse";
            return true;
        }
        return false;
    };
    overlays.placeLayers(reach);
    EXPECT_TRUE(overlays.placedOnKernelServed(OVERLAY));
    EXPECT_TRUE(overlays.placedOnKernelServed(OVERLAY + 1));
    EXPECT_FALSE(overlays.placedOnKernelServed(OVERLAY + 2));
    overlays.heldThrough(23, OLD_INODE);
    overlays.endLook({});
    std::string why;
    EXPECT_EQ(Answer::HELD, overlays.holds(DATA, OLD_INODE, why)) << why;
    EXPECT_EQ(Answer::FREE, overlays.holds(OTHER, OLD_INODE, why)) << why;
}

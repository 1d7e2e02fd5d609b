// How a file stands that a process may hold through an overlay, from the mount tables' lines and
// what /proc showed: told where the overlay shows its layers' own inodes, every file of its layers'
// file systems held where it cannot, nothing where no layer lies on the file's file system.
#include "files/OverlayHolders.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using orv::velmora::system::swdownload::utils::HeldFiles;
using orv::velmora::system::swdownload::utils::OverlayHolders;

namespace
{
using Answer = OverlayHolders::Answer;

// The devices of the mounts: the machine's root, the old file's partition, another partition and
// the overlay's own.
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

// The service's table: "/" on ROOT, /data on DATA, /other on OTHER, then the case's own lines.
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
         {{OVERLAY_ID + 1, OLD_INODE}},
         {{OTHER, OLD_INODE}},
         Answer::FREE},
        {"a descriptor whose mount was not told",
         tableWith({overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{0, OLD_INODE + 1}},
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
        {"the layers' folder covered by a later mount: they lie on the one on top",
         tableWith({{4, OTHER, "/data", "ext4", "rw"}, overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{OVERLAY_ID, OLD_INODE}},
         {},
         Answer::FREE},
        {"a layer on another overlay",
         tableWith({{4, OVERLAY + 1, "/data/o", "overlay", "ro,lowerdir=/other/a:/other/b"},
                    overlay("rw,lowerdir=/data/o/d:/data/o/e")}),
         {{OVERLAY_ID, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a layer path that reaches the overlay itself (named in another namespace)",
         tableWith({{4, OVERLAY, "/merged", "overlay", "rw,lowerdir=/merged/l:/merged/m"}}),
         {{4, OLD_INODE + 1}},
         {},
         Answer::UNKNOWN},
        {"a mount at a name that only begins as the layer's folder",
         tableWith({{4, OTHER, "/dat", "ext4", "rw"}, overlay("rw,lowerdir=/data/d:/data/empty")}),
         {{OVERLAY_ID, OLD_INODE}},
         {},
         Answer::HELD},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        OverlayHolders overlays;
        // A look before, whose overlay is forgotten.
        overlays.beginTable("");
        overlays.addMount(9, OVERLAY, "/old", "overlay", "rw,lowerdir=/data/d:/data/e");
        overlays.endTable();
        overlays.heldThrough(9, OLD_INODE);
        overlays.clear();

        overlays.beginTable("");
        for (const Line& line : c.lines)
        {
            overlays.addMount(line.id, line.device, line.point, line.type, line.options);
        }
        overlays.endTable();
        for (const auto& [mountId, inode] : c.descriptors)
        {
            overlays.heldThrough(mountId, inode);
        }
        overlays.endLook(c.mapped);
        std::string why;
        EXPECT_EQ(c.answer, overlays.holds(DATA, OLD_INODE, why)) << why;
        EXPECT_EQ(c.answer == Answer::UNKNOWN
                      ? "a process holds a file through the overlay at /merged, which does "
                        "not tell which of its layers' files it is"
                      : "",
                  why);
    }
}

// Another mount namespace's table finds its overlay's layers on its own mounts, and names the
// overlay as the service reaches it; a table that could not be read whole leaves nothing of it.
TEST(OverlayHoldersTest, EachTableFindsItsOverlaysLayersOnItsOwnMounts)
{
    OverlayHolders overlays;
    overlays.beginTable("");
    overlays.addMount(1, ROOT, "/", "ext4", "rw");
    overlays.addMount(2, OTHER, "/srv", "ext4", "rw");
    overlays.endTable();
    overlays.beginTable("/proc/42/root");
    overlays.addMount(11, ROOT, "/", "ext4", "rw");
    overlays.addMount(12, DATA, "/srv", "ext4", "rw");
    overlays.addMount(13, OVERLAY, "/merged", "overlay", "rw,lowerdir=/srv/l,upperdir=/srv/u,workdir=/srv/w");
    overlays.endTable();
    overlays.beginTable("/proc/43/root");
    overlays.addMount(21, DATA, "/", "ext4", "rw");
    overlays.addMount(22, OVERLAY + 1, "/cut", "overlay", "rw,lowerdir=/a:/b");
    overlays.dropTable();
    overlays.heldThrough(13, OLD_INODE + 1);
    overlays.heldThrough(22, OLD_INODE + 1);
    overlays.endLook({{OVERLAY + 1, OLD_INODE + 1}});
    std::string why;
    EXPECT_EQ(Answer::UNKNOWN, overlays.holds(DATA, OLD_INODE, why));
    EXPECT_EQ("a process holds a file through the overlay at /proc/42/root/merged, which does not tell which "
              "of its "
              "layers' files it is",
              why);
    why.clear();
    EXPECT_EQ(Answer::FREE, overlays.holds(OTHER, OLD_INODE, why)) << why;
}

#ifndef KARVEX_FILES_TESTS_FREEROOM_H
#define KARVEX_FILES_TESTS_FREEROOM_H

#include <cstdint>
#include <string>

namespace orv::test
{

/// The free bytes of folder's file system, as a writer without privileges gets them.
uint64_t freeRoom(const std::string& folder);

/// Leaves free bytes free on the file system of folder (to its block, where it has more), by the
/// file filler there: what the file's own extents take is given back or taken again until it is
/// so, so the same room is the same room on every try. Everything is on the disk after.
void leaveFree(const std::string& folder, const std::string& filler, uint64_t free);

/// Leaves free files free on the file system of folder (one that counts its inodes, as a tmpfs
/// mounted with a number of them), by empty files made in the folder fillers.
void leaveFreeFiles(const std::string& folder, const std::string& fillers, uint64_t free);

} // namespace orv::test

#endif

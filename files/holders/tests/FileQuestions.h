#ifndef KARVEX_FILES_HOLDERS_TESTS_FILEQUESTIONS_H
#define KARVEX_FILES_HOLDERS_TESTS_FILEQUESTIONS_H

#include "files/holders/HeldFiles.h"
#include "files/tests/HeldFileChild.h"
#include "files/tests/LoopPartition.h"
#include "platform/testsupport/TemporaryDirectory.h"

#include <chrono>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace orv::test
{

using HeldFiles = velmora::system::swdownload::utils::HeldFiles;

/// An ext4 of 1 KiB blocks in tmp, as the unit's small partitions, its programs allowed to run;
/// nullptr, with whyNot, where the machine gives none.
std::unique_ptr<LoopPartition> makePartition(const TemporaryDirectory& tmp, std::string& whyNot);

/// The status of the file at path (its device and inode); a failure where there is none.
struct stat statOf(const std::string& path);

/// Whether a question of held (a fresh one, as a copy's first) counts the file at path, as it is
/// now, as held.
bool heldNow(const std::string& path, const HeldFiles& held = HeldFiles());

/// How a fresh removal for room of the file at path, as it is now, goes.
HeldFiles::Removal removedNow(const std::string& path);

/// What a removal's outcome is called, for a failure's message.
const char* said(HeldFiles::Removal removal);

/// How long a child may take to answer before it counts as hung: far past any answer, never reached
/// but where a start or a run waits without end.
constexpr std::chrono::seconds HANG_GUARD{120};

/// child's answer to one byte (PipedChild::exchange): false where it ended first, or, with a
/// failure, where it did not answer within HANG_GUARD, when it is killed.
bool answered(PipedChild& child);

} // namespace orv::test

#endif

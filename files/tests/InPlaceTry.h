#ifndef KARVEX_FILES_TESTS_INPLACETRY_H
#define KARVEX_FILES_TESTS_INPLACETRY_H

#include "platform/testsupport/TemporaryDirectory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orv::test
{

class FileEnd;
class LoopPartition;

/// How a new file comes over its old one.
enum class Way
{
    UNIT_FILE, // FileSystem::copyFile
    FOLDER,    // FileSystem::copyHashDir, file by file
    ARCHIVE,   // an archive extracted whole
};

/// Its name, as a row's name takes it.
const char* nameOf(Way way);

/**
 * A new file of 300 KiB over an old one of 200 KiB, by one way, on an ext4 of 1 KiB blocks of the
 * test's own that keeps none for root, with 200 KiB free: the new file fits only once the old one is
 * gone, so it comes only by a way in place that counts the old file's blocks as room.
 */
class InPlaceTry
{
public:
    /// The room it leaves free unless told otherwise.
    static constexpr uint64_t FREE = 200 * 1024;
    /// The target's name in its folder.
    static constexpr const char* LEAF = "file.bin";

    /// The partition, mounted in a folder of the try's own; nullptr, with whyNot, where the machine
    /// gives none.
    static std::unique_ptr<InPlaceTry> make(Way way, std::string& whyNot);
    ~InPlaceTry();
    InPlaceTry(const InPlaceTry&) = delete;
    InPlaceTry& operator=(const InPlaceTry&) = delete;

    /// A folder of the try's beside the partition (which is mounted below it).
    const std::string& scratch() const { return m_Tmp.getPath(); }
    const LoopPartition& partition() const { return *m_pPartition; }
    /// The same, for a test that cuts its power.
    LoopPartition& partition() { return *m_pPartition; }
    /// The target's folder, on the partition.
    const std::string& folder() const { return m_Folder; }
    std::string target() const { return m_Folder + "/" + LEAF; }

    /// Puts the old file alone in the target's folder, free bytes free on the partition, brings the
    /// new file and checks that it came all new, nothing staged or left beside it; where it did not,
    /// the failure carries the product's lines of level 4 and up (why a way went in place, why it
    /// failed).
    void expectAllNew(uint64_t free = FREE);

    // The steps of expectAllNew, for a test that does more between them.

    /// From now on the old file is old, of the same size as before.
    void setOld(std::string old) { m_Old = std::move(old); }
    /// The old file alone in the target's folder, free bytes free on the partition.
    void prepare(uint64_t free);
    /// Brings the new file, with the scratch folder at seenScratch as the copy sees it (scratch(), or
    /// "" in a root that shows the medium and the partition at the paths they have below it);
    /// whether it says it is in place, with the product's lines of level 4 and up appended to log.
    bool copy(const std::string& seenScratch, std::string& log) const;
    /// Checks what a try left: the target all old or all new as the copy said, no other name beside;
    /// with orNamed, a failed copy may also leave the target with no file and one staged name
    /// standing for it (its old file gone and the new one not fitting).
    void expectAllOldOrAllNew(bool copied, const std::string& log, bool orNamed = false) const;

private:
    explicit InPlaceTry(Way way);

    Way m_Way;
    TemporaryDirectory m_Tmp;
    std::string m_Content;
    std::string m_Old;
    std::string m_Archive;
    std::unique_ptr<LoopPartition> m_pPartition;
    std::string m_Folder; // the target's, on the partition
    std::unique_ptr<FileEnd> m_pOldEnd; // the old file the last try began with
};

} // namespace orv::test

#endif

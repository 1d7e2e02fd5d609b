#ifndef KARVEX_FILES_CHECKEDCOPY_H
#define KARVEX_FILES_CHECKEDCOPY_H

#include "control/api/progress/ProgressRange.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{
class IDownloadStatusTracker;
}

namespace orv::velmora::system::swdownload::checksum
{
class CheckSumData;
}

namespace orv::velmora::system::swdownload::utils
{

class CopyChecker;
class MediumReader;

/**
 * The checked copy of one medium file (copyFile, installFile and each file of copyHashDir): the
 * record's bytes of src are read once, from one descriptor, and checked as the record says; the
 * copy gets mode, set on its own descriptor, once it passed. Its progress runs through parent:
 * a check takes about one eleventh of the copy's share, before the copy (the check ahead) or
 * after it. A source that cannot be read or does not match, and a write that fails, are logged
 * with why and make the result false; the user's abort (when allowed) passes through.
 */
class CheckedCopy
{
public:
    /// buffer holds the read window; the caller may keep it for the next file.
    CheckedCopy(const std::string& src, const std::string& dst, const checksum::CheckSumData& record,
                progress::IDownloadStatusTracker& tracker, bool abortAllowed, progress::ProgressRange parent,
                mode_t mode, std::vector<uint8_t>& buffer);

    /// A staged copy the kernel makes is handed to checker window by window, to be checked while
    /// the rest and the next files are copied, instead of here: staged is then true once it is
    /// copied, and the copy may be put in its place only once checker's finish said true. Without
    /// it, a copy of several windows is checked so by a checker of its own, finished before staged
    /// returns.
    void checkOn(CopyChecker& checker) { m_pChecker = &checker; }

    /// The source is opened through reader (the files of one folder in turn), not walked anew.
    void readThrough(MediumReader& reader) { m_pMedium = &reader; }

    /**
     * Copies into the new file that create opens beside dst (-1 when it cannot, said why), to be
     * put in dst's place only once it passed, so the kernel copies the bytes straight into it and
     * the copy is then checked as written, through the descriptor that wrote it, under either
     * check type: what is installed is what was checked. Where the kernel cannot copy between the
     * two files, this process copies, CheckReadData checking every window as it is read and
     * CheckWrittenData reading the copy back.
     */
    bool staged(const std::function<int()>& create);

    /**
     * Writes the copy in dst's place, for want of room beside the old file: create opens the new
     * file beside dst, then removes dst; the new file is put in its place once it passed (as staged). With
     * no old bytes to fall back on, the whole source is checked before create is asked, under
     * either check type, and every window again as it is copied: a source that cannot be read or
     * does not match leaves dst as it was. Once dst is gone, a copy that fails or is cut short,
     * at any moment, leaves no file at dst, never bytes that failed or missed their check.
     */
    bool inPlace(const std::function<int()>& create);

    /// Whether the last copy failed for want of room (ENOSPC or EDQUOT: its file could not be
    /// made, listed or written), and which of the two; 0 when it did not.
    int roomError() const { return m_WriteError == ENOSPC || m_WriteError == EDQUOT ? m_WriteError : 0; }

private:
    bool copy(bool inPlace, const std::function<int()>& create);

    const std::string& m_Src;
    const std::string& m_Dst;
    const checksum::CheckSumData& m_Record;
    progress::IDownloadStatusTracker& m_Tracker;
    bool m_AbortAllowed;
    progress::ProgressRange m_Parent;
    mode_t m_Mode;
    std::vector<uint8_t>& m_Buffer;
    int m_WriteError = 0; // why the last copy's file could not be made or written
    CopyChecker* m_pChecker = nullptr;
    MediumReader* m_pMedium = nullptr;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

#ifndef KARVEX_FILES_HOLDERS_FILETURN_H
#define KARVEX_FILES_HOLDERS_FILETURN_H

#include <cstdint>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The turn of the service's questions and removals about one file (by device and inode), held for
 * the object's life: two of them about one file would each see the other's open, so they take
 * turns. Questions about other files never wait for it, whatever this one waits for (a pause, an
 * open a file-access listener holds up).
 */
class FileTurn
{
public:
    /// Waits, asleep, while another thread of the service has the file's turn.
    FileTurn(uint64_t device, uint64_t inode);
    ~FileTurn();
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;

private:
    uint64_t m_Device;
    uint64_t m_Inode;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

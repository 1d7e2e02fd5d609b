#ifndef KARVEX_FILES_KEYS_KEYUPDATE_H
#define KARVEX_FILES_KEYS_KEYUPDATE_H

#include <string>

namespace orv::velmora::system::swdownload::progress
{
class IProgressTracker;
}

namespace orv::velmora::system::swdownload::device
{
class IRemounter;
}

namespace orv::velmora::system::swdownload::utils
{

/**
 * Moves staged key files into the key partition, which is writable only for the move.
 * Nothing here throws: every failure is logged and the staged keys wait for the next call.
 */
class KeyUpdate
{
public:
    KeyUpdate() = delete;

    /// Removes the deprecated staging folder, then moves the staged keys into the final storage.
    static void moveKeysToFinalLocation(progress::IProgressTracker& tracker, bool clearDestination);
    /// The same with the key folders behind root and the partitions re-mounted through remounter.
    static void moveKeysToFinalLocation(progress::IProgressTracker& tracker, bool clearDestination,
                                        device::IRemounter& remounter, const std::string& root);

    /// Moves everything in src into dst, then removes src; true only when every step succeeded.
    static bool moveDirectory(const std::string& src, const std::string& dst, bool clearDestination);
    static bool checkSource(const std::string& src);
    /// dst becomes a directory; with clearDestination everything but the staging folder goes.
    static bool prepareDestination(const std::string& dst, bool clearDestination);
    static bool moveSubDirsAndFiles(const std::string& src, const std::string& dst);
    static bool removeTempDir(const std::string& src);

private:
    static bool moveDirectory(const std::string& src, const std::string& dst, bool clearDestination,
                              const std::string& root);
    static bool prepareDestination(const std::string& dst, bool clearDestination, const std::string& root);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

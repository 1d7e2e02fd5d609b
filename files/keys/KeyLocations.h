#ifndef KARVEX_FILES_KEYS_KEYLOCATIONS_H
#define KARVEX_FILES_KEYS_KEYLOCATIONS_H

namespace orv::velmora::system::swdownload::utils
{

/// The key folders, each used behind the internal path prefix.
struct KeyLocations
{
    /// An older staging folder; only ever removed.
    static const char* const tempKeyStorageDeprecated;
    /// Where copies for the final storage are staged; lies inside the final storage.
    static const char* const tempKeyStorage;
    /// The key partition's mount point, read-only in normal operation.
    static const char* const finalKeyStorage;
};

} // namespace orv::velmora::system::swdownload::utils

#endif

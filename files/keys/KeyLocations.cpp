/*
 * Defines the key folder paths, each with a final slash, so a file name can be appended directly.
 */
#include "files/keys/KeyLocations.h"

namespace orv::velmora::system::swdownload::utils
{

const char* const KeyLocations::tempKeyStorageDeprecated = "/orv/etc/fenu_keys.tmp/";
const char* const KeyLocations::tempKeyStorage = "/orv/etc/fenu_keys/tmp/";
const char* const KeyLocations::finalKeyStorage = "/orv/etc/fenu_keys/";

} // namespace orv::velmora::system::swdownload::utils

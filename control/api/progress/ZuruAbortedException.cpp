/*
 * Supplies the fixed text of an abort; the literal outlives the exception object.
 */
#include "control/api/progress/ZuruAbortedException.h"

namespace orv::velmora::system::swdownload::progress
{

const char* ZuruAbortedException::what() const noexcept
{
    return "Download was aborted";
}

} // namespace orv::velmora::system::swdownload::progress

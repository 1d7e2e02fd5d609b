/*
 * Builds a runtime error that carries a numeric code beside its message.
 */
#include "metainfo/api/MetaInfoError.h"

namespace orv::velmora::system::swdownload::definitions
{

MetaInfoError::MetaInfoError(const std::string& message, int errorCode)
    : std::runtime_error(message), m_ErrorCode(errorCode)
{
}

} // namespace orv::velmora::system::swdownload::definitions

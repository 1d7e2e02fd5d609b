#pragma once

#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::definitions
{

/// Error of the update-description code: a runtime error whose code names the kind of fault,
/// so that callers (release detection, the HMI) can map it to their own result values.
class MetaInfoError : public std::runtime_error
{
public:
    MetaInfoError(const std::string& message, int errorCode);

    int getErrorCode() const { return m_ErrorCode; }

private:
    int m_ErrorCode;
};

} // namespace orv::velmora::system::swdownload::definitions

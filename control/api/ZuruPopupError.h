#ifndef KARVEX_CONTROL_API_ZURUPOPUPERROR_H
#define KARVEX_CONTROL_API_ZURUPOPUPERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace orv::velmora::system::swdownload::progress::popup
{

/// A failure the user has to see and answer: the text with the popup type, error code and
/// detail that whoever catches it hands on unchanged to IProgressTracker::showError.
class ZuruPopupError : public std::runtime_error
{
public:
    /// Detail 0.
    ZuruPopupError(const std::string& message, int popupType, int code);

    int32_t m_PopupType;
    int32_t m_Code;
    int32_t m_Detail;
};

} // namespace orv::velmora::system::swdownload::progress::popup

#endif

/*
 * Builds an exception that carries its popup data; a nonzero detail must be assigned after
 * construction.
 */
#include "control/api/ZuruPopupError.h"

namespace orv::velmora::system::swdownload::progress::popup
{

ZuruPopupError::ZuruPopupError(const std::string& message, int popupType, int code)
    : std::runtime_error(message), m_PopupType(popupType), m_Code(code), m_Detail(0)
{
}

} // namespace orv::velmora::system::swdownload::progress::popup

#ifndef KARVEX_HMI_SERVICES_POPUPCONVERSIONTABLE_H
#define KARVEX_HMI_SERVICES_POPUPCONVERSIONTABLE_H

#include "platform/common/logging/Logger.h"

#include <cstdint>
#include <map>

namespace orv::velmora::system::swdownload::dsi
{

/**
 * Turns the numbers a popup is asked for with into the numbers the HMI shows it by: the
 * popup type into the popup id, the error code into the popup code. Two tables, each built
 * once on first use and only read afterwards; an input a table does not hold is logged and
 * gets the table's fallback.
 */
class PopupConversionTable
{
public:
    /// Popup type -> popup id; 15 for a type the table does not hold.
    static const PopupConversionTable& popupTypes();
    /// Error code -> popup code; 0 for a code the table does not hold.
    static const PopupConversionTable& popupCodes();

    int32_t ZuruToDsiPopupErrorCode(int32_t input) const;

private:
    PopupConversionTable(std::map<int32_t, int32_t> table, int32_t fallback);

    const orv::common::logging::Logger m_Logger;
    const std::map<int32_t, int32_t> m_Table;
    const int32_t m_Fallback;
};

} // namespace orv::velmora::system::swdownload::dsi

#endif

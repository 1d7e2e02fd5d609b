/*
 * Converts popup types and error codes into the HMI's numbers by map lookup. The two shared
 * instances differ in their table and fallback; the lookup itself is the same for both.
 */
#include "hmi/services/PopupConversionTable.h"

namespace orv::velmora::system::swdownload::dsi
{

namespace
{

constexpr int32_t FIRST_PLAIN = 2;
constexpr int32_t LAST_PLAIN = 18;

std::map<int32_t, int32_t> typeTable()
{
    // Types 0 to 22 map to themselves, so the table serves to tell known types from unknown ones:
    // 22 stays 22, 23 gets the fallback.
    std::map<int32_t, int32_t> table{{0, 0}, {1, 1}, {19, 19}, {20, 20}, {21, 21}, {22, 22}};
    for (int32_t type = FIRST_PLAIN; type <= LAST_PLAIN; ++type)
    {
        table[type] = type;
    }
    return table;
}

std::map<int32_t, int32_t> codeTable()
{
    // The HMI counts its codes from the first real error on, one below ours.
    std::map<int32_t, int32_t> table{{0, 0}, {1, 0}, {19, 8}, {20, 15}, {21, 15}, {22, 15}};
    for (int32_t code = FIRST_PLAIN; code <= LAST_PLAIN; ++code)
    {
        // Code 2 becomes 1 and 18 becomes 17. The result cannot be turned back: 9 and 19 both give
        // 8.
        table[code] = code - 1;
    }
    return table;
}

} // namespace

PopupConversionTable::PopupConversionTable(std::map<int32_t, int32_t> table, int32_t fallback)
    : m_Logger("orv.system.zuru.popup"), m_Table(std::move(table)), m_Fallback(fallback)
{
}

const PopupConversionTable& PopupConversionTable::popupTypes()
{
    static const PopupConversionTable s_Types(typeTable(), 15);
    return s_Types;
}

const PopupConversionTable& PopupConversionTable::popupCodes()
{
    static const PopupConversionTable s_Codes(codeTable(), 0);
    return s_Codes;
}

int32_t PopupConversionTable::ZuruToDsiPopupErrorCode(int32_t input) const
{
    const auto found = m_Table.find(input);
    if (found == m_Table.end())
    {
        m_Logger << 5 << " ZuruToDsiPopupErrorCode : unknown popup::errorcodes::Code : " << input;
        return m_Fallback;
    }
    return found->second;
}

} // namespace orv::velmora::system::swdownload::dsi

/*
 * Throws the popup error by value and catches it as std::exception, to show that what() keeps the
 * text and a dynamic_cast still reaches type and code, with the detail 0 when not given.
 */
#include "control/api/ZuruPopupError.h"

#include <gtest/gtest.h>

namespace
{

using orv::velmora::system::swdownload::progress::popup::ZuruPopupError;

TEST(ZuruPopupErrorTest, carriesItsPopupToWhoeverCatchesItAndItsTextToEveryone)
{
    try
    {
        throw ZuruPopupError("Can not find the correct medium!", 2, 22);
    }
    catch (const std::exception& error)
    {
        EXPECT_STREQ("Can not find the correct medium!", error.what());
        const auto* pPopup = dynamic_cast<const ZuruPopupError*>(&error);
        ASSERT_NE(nullptr, pPopup);
        EXPECT_EQ(2, pPopup->m_PopupType);
        EXPECT_EQ(22, pPopup->m_Code);
        EXPECT_EQ(0, pPopup->m_Detail);
    }
}

} // namespace

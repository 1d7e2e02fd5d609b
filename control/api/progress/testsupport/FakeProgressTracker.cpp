/*
 * Notes each popup's text in call order and returns without waiting; the error form keeps only the
 * description and answers 0.
 */
#include "control/api/progress/testsupport/FakeProgressTracker.h"

namespace orv::velmora::system::swdownload::progress
{

int FakeProgressTracker::showError(const std::string& description, const std::string&, const std::string&,
                                   int, int, int, unsigned)
{
    m_Popups.push_back(description);
    return 0;
}

void FakeProgressTracker::showError(const std::string& message1, const std::string& message2, int, int, int)
{
    m_Popups.push_back(message1 + "|" + message2);
}

} // namespace orv::velmora::system::swdownload::progress

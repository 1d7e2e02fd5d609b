#ifndef KARVEX_CONTROL_API_PROGRESS_ZURUABORTEDEXCEPTION_H
#define KARVEX_CONTROL_API_PROGRESS_ZURUABORTEDEXCEPTION_H

#include <exception>

namespace orv::velmora::system::swdownload::progress
{

/**
 * The user aborted the update. Deliberately not a std::runtime_error: the file and device
 * code catches runtime errors to turn them into failed results, and the abort must pass
 * through all of those handlers up to where the module's work ends.
 */
class ZuruAbortedException : public std::exception
{
public:
    const char* what() const noexcept override;
};

} // namespace orv::velmora::system::swdownload::progress

#endif

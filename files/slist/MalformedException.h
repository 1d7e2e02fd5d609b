#ifndef KARVEX_FILES_SLIST_MALFORMEDEXCEPTION_H
#define KARVEX_FILES_SLIST_MALFORMEDEXCEPTION_H

#include <exception>
#include <string>

namespace orv::velmora::system::fenu::data
{

/// A signed exception list that is missing or cannot be read as one.
class MalformedException : public std::exception
{
public:
    explicit MalformedException(std::string message);
    ~MalformedException() override;

    const char* what() const noexcept override;

private:
    std::string m_Message;
};

} // namespace orv::velmora::system::fenu::data

#endif

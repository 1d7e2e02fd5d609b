#ifndef ORV_VELMORA_HMI_DSI_BASE_ASYNCEXCEPTION_H
#define ORV_VELMORA_HMI_DSI_BASE_ASYNCEXCEPTION_H

#include <exception>
#include <string>

namespace orv::velmora::hmi::dsi::base
{

/// Thrown by a provider operation to refuse or fail a request at once; the proxy answers
/// the HMI with an exception response carrying the code and the text.
class AsyncException : public std::exception
{
public:
    AsyncException(int code, const std::string& text);
    ~AsyncException() override = default;

    int getCode() const { return m_Code; }
    const std::string& getText() const { return m_Text; }

private:
    int m_Code;
    std::string m_Text;
};

} // namespace orv::velmora::hmi::dsi::base

#endif

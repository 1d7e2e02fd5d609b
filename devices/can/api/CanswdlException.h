#ifndef KARVEX_DEVICES_CAN_API_CANSWDLEXCEPTION_H
#define KARVEX_DEVICES_CAN_API_CANSWDLEXCEPTION_H

#include <cstdint>
#include <stdexcept>

namespace orv::velmora::system::swdownload::definitions
{

/// A failed exchange with the display; the message follows from the code.
class CanswdlException : public std::runtime_error
{
public:
    static constexpr uint32_t SUCCESS = 0;
    static constexpr uint32_t ERROR_RESPONSE = 1;
    static constexpr uint32_t TIMEOUT = 255;

    explicit CanswdlException(uint32_t code);

    uint32_t getCode() const { return m_Code; }
    static const char* textOf(uint32_t code);

private:
    uint32_t m_Code;
};

} // namespace orv::velmora::system::swdownload::definitions

#endif

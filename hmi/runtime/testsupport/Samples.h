#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_SAMPLES_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_SAMPLES_H

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/testsupport/FieldText.h"

#include <string>
#include <type_traits>
#include <vector>

namespace orv::velmora::hmi::dsi::testsupport
{

/**
 * A value of each field type that shows a coding fault: negative and wide numbers, a text
 * with a quote and a non-ASCII byte, lists with an absent element, structures with every
 * field set. Two calls give equal values.
 */
template <class T> T sampleValue()
{
    if constexpr (std::is_same_v<T, bool>)
    {
        return true;
    }
    else if constexpr (std::is_same_v<T, long long>)
    {
        return -(1LL << 40) - 5;
    }
    else if constexpr (std::is_integral_v<T>)
    {
        return static_cast<T>(-3 - static_cast<int>(sizeof(T)));
    }
    else if constexpr (std::is_same_v<T, std::string>)
    {
        return "say \"hi\" \xc3\xa4";
    }
    else if constexpr (std::is_same_v<T, SharedString>)
    {
        return SharedString(new std::string(sampleValue<std::string>()));
    }
    else if constexpr (IsVector<T>::value)
    {
        using Element = typename T::value_type;
        if constexpr (IsShared<Element>::value)
        {
            return T{sampleValue<Element>(), Element()};
        }
        else
        {
            return T{sampleValue<Element>(), static_cast<Element>(sampleValue<Element>() + 100)};
        }
    }
    else if constexpr (IsShared<T>::value)
    {
        return T(new typename IsShared<T>::Element(sampleValue<typename IsShared<T>::Element>()));
    }
    else
    {
        T value{};
        int n = 0;
        value.visitFields(
            [&n](const char*, auto& field)
            {
                using F = std::decay_t<decltype(field)>;
                if constexpr (std::is_arithmetic_v<F> && !std::is_same_v<F, bool>)
                {
                    field = static_cast<F>(++n * 11);
                }
                else
                {
                    field = sampleValue<F>();
                }
            });
        return value;
    }
}

/// The texts of the sample values of the types, in order.
template <class... Ts> std::vector<std::string> sampleTexts()
{
    return std::vector<std::string>{renderValue(sampleValue<Ts>())...};
}

} // namespace orv::velmora::hmi::dsi::testsupport

#endif

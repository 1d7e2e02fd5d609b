#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_FIELDTEXT_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_FIELDTEXT_H

#include "hmi/runtime/base/DsiTypes.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace orv::velmora::hmi::dsi::testsupport
{

/**
 * The readable form of the field values of the HMI interfaces, in which the stand-in HMI and
 * the tests print them and the stand-in reads request arguments:
 *     numbers   decimal                                     bool  true / false (or 1 / 0)
 *     text      "quoted", \" \\ \n and \xHH escaped; a bare word is read as that text
 *     absent    null (a shared text, list or structure that is not there)
 *     list      [a, b, c]                                    structure  {name: a, value: b}
 */
std::string quoteText(const std::string& text);

template <class T> struct IsVector : std::false_type
{
};
template <class T> struct IsVector<std::vector<T>> : std::true_type
{
};
template <class T> struct IsShared : std::false_type
{
};
template <class T> struct IsShared<orv::common::types::SmartPtr<T>> : std::true_type
{
    using Element = T;
};

/// A reader of one value text; throws std::invalid_argument naming what it expected.
class ValueReader
{
public:
    explicit ValueReader(const std::string& text);
    bool atNull();
    long long readNumber(long long min, long long max);
    bool readBool();
    std::string readText();
    /// Reads '[' and tells whether an element follows; then next() after each element.
    bool beginList();
    bool nextInList();
    void expectEnd();

private:
    void skipBlanks();
    [[noreturn]] void fail(const std::string& expected) const;
    std::string m_Text;
    size_t m_Pos;
};

template <class T, class = void> struct FieldText
{
    static std::string render(const T& value)
    {
        std::string text = "{";
        const char* pSeparator = "";
        value.visitFields(
            [&](const char* pName, const auto& field)
            {
                text += pSeparator;
                text += pName;
                text += ": ";
                text += FieldText<std::decay_t<decltype(field)>>::render(field);
                pSeparator = ", ";
            });
        return text + "}";
    }
    static void read(ValueReader&, T&) { throw std::invalid_argument("structures cannot be given as text"); }
};

template <class T> struct FieldText<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
{
    static std::string render(const T& value) { return std::to_string(static_cast<long long>(value)); }
    static void read(ValueReader& reader, T& value)
    {
        value = static_cast<T>(reader.readNumber(static_cast<long long>(std::numeric_limits<T>::min()),
                                                 static_cast<long long>(std::numeric_limits<T>::max())));
    }
};

template <> struct FieldText<bool>
{
    static std::string render(const bool& value) { return value ? "true" : "false"; }
    static void read(ValueReader& reader, bool& value) { value = reader.readBool(); }
};

template <> struct FieldText<std::string>
{
    static std::string render(const std::string& value) { return quoteText(value); }
    static void read(ValueReader& reader, std::string& value) { value = reader.readText(); }
};

template <class T> struct FieldText<orv::common::types::SmartPtr<T>>
{
    static std::string render(const orv::common::types::SmartPtr<T>& value)
    {
        return value.isNull() ? "null" : FieldText<T>::render(*value);
    }
    static void read(ValueReader& reader, orv::common::types::SmartPtr<T>& value)
    {
        if (reader.atNull())
        {
            value.reset();
            return;
        }
        orv::common::types::SmartPtr<T> read(new T());
        FieldText<T>::read(reader, *read);
        value = read;
    }
};

template <class T> struct FieldText<std::vector<T>>
{
    static std::string render(const std::vector<T>& value)
    {
        std::string text = "[";
        for (size_t i = 0; i < value.size(); ++i)
        {
            text += (i == 0 ? "" : ", ") + FieldText<T>::render(value[i]);
        }
        return text + "]";
    }
    static void read(ValueReader& reader, std::vector<T>& value)
    {
        value.clear();
        for (bool more = reader.beginList(); more; more = reader.nextInList())
        {
            T element{};
            FieldText<T>::read(reader, element);
            value.push_back(element);
        }
    }
};

/// The value of a whole argument text.
template <class T> T parseValue(const std::string& text)
{
    ValueReader reader(text);
    T value{};
    FieldText<T>::read(reader, value);
    reader.expectEnd();
    return value;
}

template <class T> std::string renderValue(const T& value)
{
    return FieldText<T>::render(value);
}

} // namespace orv::velmora::hmi::dsi::testsupport

#endif

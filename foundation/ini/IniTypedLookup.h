#ifndef FOUNDATION_INI_INITYPEDLOOKUP_H
#define FOUNDATION_INI_INITYPEDLOOKUP_H

#include <cstdint>
#include <string>

namespace orv::common::ini
{

// Splits a dotted name at its first '.' into section and key; a name without '.' is that
// key in the section with the empty name.
void splitDottedName(const std::string& name, std::string& section, std::string& key);

// Conversions of the typed getters. The text is not validated: what does not begin with a
// number reads as 0.
float toFloat(const std::string& text);
uint64_t toUInt64(const std::string& text);
int64_t toInt64(const std::string& text);
int toInt(const std::string& text);

// The typed getters of both ini models, over the model's getString (name, value).
template <typename Model> class IniTypedLookup
{
public:
    bool getFloat(const std::string& name, float& value) const { return get(name, value, &toFloat); }
    bool getUInt64(const std::string& name, uint64_t& value) const { return get(name, value, &toUInt64); }
    bool getInt64(const std::string& name, int64_t& value) const { return get(name, value, &toInt64); }
    bool getInt(const std::string& name, int& value) const { return get(name, value, &toInt); }

private:
    template <typename T> bool get(const std::string& name, T& value, T (*convert)(const std::string&)) const
    {
        std::string text;
        if (!static_cast<const Model*>(this)->getString(name, text))
        {
            return false;
        }
        value = convert(text);
        return true;
    }
};

} // namespace orv::common::ini

#endif

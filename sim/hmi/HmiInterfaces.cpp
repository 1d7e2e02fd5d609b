/*
 * Turns the interface tables into run-time layouts and uses them to build request events from
 * texts and to turn received bytes back into texts. The table macros instantiate the templates
 * below once per entry, which leaves a plain function pointer for each request and message. A
 * received frame loses its event id in decodeFrame; decodeMessage then finds the interface by that
 * id, compares the hash, looks up the message id and calls the entry's decoder. The layouts are
 * made at the first use and live until the program ends, so the pointers the find functions return
 * for them stay valid.
 */
#include "sim/hmi/HmiInterfaces.h"

#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/media/DeviceInfo.h"
#include "hmi/runtime/media/MediaInfo.h"
#include "hmi/runtime/swdldeviceinfo/ZuruDeviceInfoTable.h"
#include "hmi/runtime/swdllogging/ZuruLoggingTable.h"
#include "hmi/runtime/swdlprogress/DeviceOverviewProgress.h"
#include "hmi/runtime/swdlprogress/GeneralProgress.h"
#include "hmi/runtime/swdlselection/LameClient.h"
#include "hmi/runtime/testsupport/FieldText.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <tuple>
#include <utility>

// The tables of these two name no type of their namespace; the generator opens it anyway.
namespace orv::velmora::hmi::dsi::swdldeviceinfo
{
}
namespace orv::velmora::hmi::dsi::swdllogging
{
}

namespace orv::sim::hmi
{

using orv::velmora::hmi::dsi::testsupport::parseValue;
using orv::velmora::hmi::dsi::testsupport::renderValue;

namespace
{
using orv::communication::event::FieldCoding;
using orv::communication::event::OrvEventPtr;
namespace dsi = orv::velmora::hmi::dsi;

// Gives the name shown in signatures and argument errors; parsing does not depend on it. A type
// without a branch is shown as "int", so a new argument type needs its own branch to appear under
// another name.
template <class T> std::string typeName()
{
    if constexpr (std::is_same_v<T, bool>)
    {
        return "bool";
    }
    else if constexpr (std::is_same_v<T, dsi::SharedString>)
    {
        return "string";
    }
    else if constexpr (std::is_same_v<T, dsi::IntList>)
    {
        return "[int]";
    }
    else if constexpr (std::is_same_v<T, long long>)
    {
        return "long long";
    }
    else if constexpr (std::is_same_v<T, short>)
    {
        return "short";
    }
    else if constexpr (std::is_same_v<T, signed char>)
    {
        return "signed char";
    }
    else
    {
        return "int";
    }
}

template <class... Ts> std::string signatureOf()
{
    // The fold puts a comma before each name but the first: int and SharedString give "int,
    // string", and an empty type list gives an empty text.
    std::string text;
    ((text += (text.empty() ? "" : ", ") + typeName<Ts>()), ...);
    return text;
}

// Pairs the type at each position with the text at the same position. The order in which the texts
// are parsed is unspecified, so with two unreadable arguments either may be the one reported.
template <class... Ts, size_t... I>
OrvEventPtr buildWith(uint32_t eventId, int32_t hash, int methodId, const std::vector<std::string>& arguments,
                      std::index_sequence<I...>)
{
    return OrvEventPtr(
        new dsi::base::SentEventOf<Ts...>(eventId, hash, methodId, parseValue<Ts>(arguments[I])...));
}

template <class... Ts>
OrvEventPtr buildRequest(uint32_t eventId, int32_t hash, int methodId,
                         const std::vector<std::string>& arguments)
{
    // The count must be right before buildWith runs, because it indexes the arguments without a
    // range check.
    if (arguments.size() != sizeof...(Ts))
    {
        throw std::invalid_argument("takes " + std::to_string(sizeof...(Ts)) + " argument(s) (" +
                                    signatureOf<Ts...>() + "), got " + std::to_string(arguments.size()));
    }
    return buildWith<Ts...>(eventId, hash, methodId, arguments, std::index_sequence_for<Ts...>{});
}

// The comma fold runs from left to right, so the fields are taken from the buffer in the order of
// the table's types. An exception from a read discards the fields gathered so far.
template <class... Ts> std::vector<std::string> decodeFields(orv::common::ipc::RpcBuffer& buffer)
{
    std::vector<std::string> fields;
    std::tuple<Ts...> values;
    std::apply([&](Ts&... value)
               { ((FieldCoding<Ts>::read(buffer, value), fields.push_back(renderValue(value))), ...); },
               values);
    return fields;
}

// Signature and builder come from the same type list, so the help text cannot differ from what the
// builder accepts.
template <class... Ts> HmiRequestLayout request(int id, const char* pName)
{
    return HmiRequestLayout{id, pName, signatureOf<Ts...>(), &buildRequest<Ts...>};
}

// The attribute-update requests of an interface with attributes.
void addUpdateRequests(std::vector<HmiRequestLayout>& requests)
{
    // These two are no entries of the interface's own request table, so SIM_INTERFACE appends them
    // after it.
    requests.push_back(request<dsi::IntList>(dsi::base::HMI_UPDATE_DATA, "HMI_UPDATE_DATA"));
    requests.push_back(
        request<int>(dsi::base::HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE, "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE"));
}

// These macros are handed to the tables, which apply them to each entry. They append to local
// vectors named requests, responses and attributes, so they work only where those names are in
// scope.
#define SIM_REQUEST(id, name, ...) requests.push_back(request<__VA_ARGS__>(id, #name));
#define SIM_MESSAGE(id, name, ...)                                                                           \
    responses.push_back(HmiMessageLayout{id, #name, &decodeFields<__VA_ARGS__>});
// An attribute carries its value followed by an int state, hence the added int: a list attribute
// decodes to two fields, the list and its state.
#define SIM_ATTRIBUTE(id, name, type)                                                                        \
    attributes.push_back(HmiMessageLayout{id, #name, &decodeFields<type, int>});
// clang-format off
#define SIM_INTERFACE(NAME, KEY, PREFIX, NAMESPACE, REQUEST_BASE)                                            \
    [] {                                                                                                     \
        using namespace dsi;                                                                                 \
        using namespace dsi::NAMESPACE;                                                                      \
        std::vector<HmiRequestLayout> requests;                                                                \
        std::vector<HmiMessageLayout> responses;                                                               \
        std::vector<HmiMessageLayout> attributes;                                                              \
        PREFIX##_REQUESTS(SIM_REQUEST)                                                                       \
        PREFIX##_RESPONSES(SIM_MESSAGE)                                                                      \
        PREFIX##_INFORMATIONS(SIM_MESSAGE)                                                                   \
        PREFIX##_ATTRIBUTES(SIM_ATTRIBUTE)                                                                   \
        if (!attributes.empty() && (REQUEST_BASE) != 0)                                                      \
        {                                                                                                    \
            addUpdateRequests(requests);                                                                     \
        }                                                                                                    \
        return HmiInterfaceLayout{NAME, KEY, static_cast<int32_t>(PREFIX##_HASH), REQUEST_BASE,                \
                                PREFIX##_LISTENER_BASE, requests, responses, attributes};                    \
    }()
// clang-format on

std::string lower(std::string text)
{
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
} // namespace

// The match is exact, including case, unlike that of findInterface.
const HmiRequestLayout* HmiInterfaceLayout::findRequest(const std::string& requestName) const
{
    for (const HmiRequestLayout& entry : requests)
    {
        if (entry.name == requestName)
        {
            return &entry;
        }
    }
    return nullptr;
}

const HmiMessageLayout* HmiInterfaceLayout::findMessage(int id) const
{
    // Attributes have the ids below the first request id, so the id alone picks the list.
    // Responses and informations share the other one.
    const std::vector<HmiMessageLayout>& list = id < dsi::base::FIRST_REQUEST_ID ? attributes : responses;
    for (const HmiMessageLayout& entry : list)
    {
        if (entry.id == id)
        {
            return &entry;
        }
    }
    return nullptr;
}

const std::vector<HmiInterfaceLayout>& hmiInterfaces()
{
    // Each SIM_INTERFACE is a lambda called on the spot, which keeps its using directives and
    // vectors apart from those of the other interfaces. The static is initialised once, even with
    // several threads. MediaBase has request base 0, so it gets no attribute-update requests.
    static const std::vector<HmiInterfaceLayout> s_Interfaces{
        SIM_INTERFACE("ZuruSelection", "selection", ZURUSELECTION, swdlselection, ZURUSELECTION_REQUEST_BASE),
        SIM_INTERFACE("ZuruProgress", "progress", ZURUPROGRESS, swdlprogress, ZURUPROGRESS_REQUEST_BASE),
        SIM_INTERFACE("ZuruDeviceInfo", "deviceinfo", ZURUDEVICEINFO, swdldeviceinfo,
                      ZURUDEVICEINFO_REQUEST_BASE),
        SIM_INTERFACE("ZuruLogging", "logging", ZURULOGGING, swdllogging, ZURULOGGING_REQUEST_BASE),
        SIM_INTERFACE("MediaBase", "media", MEDIABASE, media, 0u)};
    return s_Interfaces;
}

const HmiInterfaceLayout* findInterface(const std::string& nameOrKey)
{
    const std::string wanted = lower(nameOrKey);
    for (const HmiInterfaceLayout& entry : hmiInterfaces())
    {
        // The key is compared as it stands because the keys in the table are written in lower
        // case; an upper-case letter in a new key would make it impossible to find.
        if (lower(entry.name) == wanted || entry.key == wanted)
        {
            return &entry;
        }
    }
    return nullptr;
}

const HmiInterfaceLayout* interfaceOfListenerId(uint32_t eventId)
{
    for (const HmiInterfaceLayout& entry : hmiInterfaces())
    {
        // The bits of the instance are cleared first, so every instance of an interface leads to
        // the same layout.
        if ((eventId & ~dsi::base::INSTANCE_MASK) == entry.listenerBase)
        {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<std::string> decodeExceptionResponse(orv::common::ipc::RpcBuffer& buffer)
{
    return decodeFields<int, dsi::SharedString, int>(buffer);
}

HmiMessage decodeMessage(uint32_t eventId, const void* pPayload, uint32_t size)
{
    // The kind starts as "unknown" and changes only once the message is recognised, so the early
    // returns below need not set it.
    HmiMessage message;
    message.kind = "unknown";
    message.instance = static_cast<int>(eventId & dsi::base::INSTANCE_MASK);
    const HmiInterfaceLayout* pLayout = interfaceOfListenerId(eventId);
    message.interfaceName = pLayout != nullptr ? pLayout->name : "?";
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(pPayload, size);
    try
    {
        const int32_t hash = buffer.getInt();
        message.id = buffer.getInt();
        message.name = "?";
        // With a different hash the sender's table is not the one used here, and the fields could
        // be misread. The hash is therefore reported in place of decoded fields.
        if (pLayout == nullptr || hash != pLayout->hash)
        {
            message.fields.push_back("hash " + std::to_string(hash));
            return message;
        }
        // Exceptions have one layout for all interfaces and are handled before the lookup in the
        // interface's own lists.
        if (message.id == dsi::base::EXCEPTION_RESPONSE)
        {
            message.kind = "exception";
            message.name = "exception";
            message.fields = decodeExceptionResponse(buffer);
            return message;
        }
        const HmiMessageLayout* pMessage = pLayout->findMessage(message.id);
        // The id stays in the message, so an entry missing from the table can still be identified;
        // no field is decoded.
        if (pMessage == nullptr)
        {
            return message;
        }
        message.name = pMessage->name;
        // The ranges are tested in ascending order, so each test relies on the one before it
        // having failed. The help's examples show it: 3 is an attribute and 2002 a response.
        message.kind = message.id < dsi::base::FIRST_REQUEST_ID       ? "attribute"
                       : message.id < dsi::base::FIRST_INFORMATION_ID ? "response"
                                                                      : "information";
        message.fields = pMessage->decode(buffer);
        // Bytes left over mean that sender and table disagree on the fields. The decoded ones are
        // kept and the rest is noted, for example as "(4 bytes more)".
        if (buffer.getRemainingReadSize() != 0)
        {
            message.fields.push_back("(" + std::to_string(buffer.getRemainingReadSize()) + " bytes more)");
        }
    }
    catch (const std::exception& e)
    {
        // The kind may already have been set when decoding failed, so it is put back. A name and
        // id found by then remain and tell which message could not be read.
        message.kind = "unknown";
        message.fields.push_back(std::string("unreadable: ") + e.what());
    }
    return message;
}

HmiMessage decodeFrame(const std::vector<unsigned char>& frame)
{
    // The event id takes four bytes. A frame of just four passes this test and is then handled as
    // a message with an empty payload.
    if (frame.size() < 4)
    {
        HmiMessage message;
        message.kind = "unknown";
        message.interfaceName = "?";
        message.name = "?";
        message.fields.push_back("frame of " + std::to_string(frame.size()) + " bytes");
        return message;
    }
    uint32_t eventId = 0;
    // The id is stored with its lowest byte first, so the loop starts at the highest: bytes 01 02
    // 00 00 give 0x201, which is 513.
    for (int i = 3; i >= 0; --i)
    {
        eventId = (eventId << 8) | frame[static_cast<size_t>(i)];
    }
    return decodeMessage(eventId, frame.data() + 4, static_cast<uint32_t>(frame.size() - 4));
}

} // namespace orv::sim::hmi

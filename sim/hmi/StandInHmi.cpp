/*
 * Plays the HMI's part on the bus: requests go out as events, and the service's frames come back,
 * are decoded and are stored for waiting callers. A frame passes through deserialize, which keeps
 * its raw bytes, and receiveEvent, which decodes it, records it, prints its line, may answer a
 * popup or ask for the panel, and then wakes the waiters. The message list, attribute values,
 * popup script and probe counters are shared between the receiving thread and callers under one
 * mutex. That mutex is not recursive, so it is released before sending or calling the line
 * callback.
 */
#include "sim/hmi/StandInHmi.h"

#include "bus/client/Connection.h"
#include "bus/event/OrvTemplateEvent.h"
#include "hmi/runtime/base/DsiTypes.h"
#include "hmi/runtime/testsupport/FieldText.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "sim/hmi/HmiInterfaces.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orv::sim::hmi
{

using orv::velmora::hmi::dsi::testsupport::parseValue;
using orv::velmora::hmi::dsi::testsupport::renderValue;

namespace
{
using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
namespace base = orv::velmora::hmi::dsi::base;

const char* const POPUP_INTERFACE = "ZuruProgress";
const char* const POPUP_INFORMATION = "indicatePopUp";
// The service sends this attribute at each of its starts, once its HMI services are registered.
const char* const START_INTERFACE = "ZuruSelection";
const char* const START_ATTRIBUTE = "LameClients";
// The request by which the HMI asks for one attribute, and the attribute that resumes an update.
const char* const PANEL_INTERFACE = "ZuruProgress";
const char* const PANEL_REQUEST = "HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE";
const char* const PANEL_ATTRIBUTE = "TriggerPanel";
const char* const POPUP_ANSWER = "handleUserSelection";

/// A received frame kept as its bytes after the event id; decoded on the receiving thread.
class RawFrameEvent : public OrvEvent
{
public:
    // Takes the payload by value and moves it, so the event owns its bytes and does not depend on
    // the receive buffer.
    RawFrameEvent(uint32_t eventId, std::vector<char> payload)
        : OrvEvent(eventId), m_Payload(std::move(payload))
    {
    }
    OrvEventPtr clone() const override { return OrvEventPtr(new RawFrameEvent(getEventId(), m_Payload)); }
    const std::vector<char>& getPayload() const { return m_Payload; }

private:
    std::vector<char> m_Payload;
};

// Turns a failed lookup into an exception, so callers can use the reference unchecked. Callers go
// on with the layout's own name, because the text passed in may be a key such as "selection".
const HmiInterfaceLayout& interfaceNamed(const std::string& nameOrKey)
{
    const HmiInterfaceLayout* pLayout = findInterface(nameOrKey);
    if (pLayout == nullptr)
    {
        throw std::invalid_argument("unknown interface " + nameOrKey);
    }
    return *pLayout;
}

// A fixed point on the steady clock: wakeups for other messages do not prolong a wait, and changes
// of the system time do not shift it.
std::chrono::steady_clock::time_point deadline(int realTimeoutMs)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
}
} // namespace

StandInHmi::StandInHmi(const std::string& url, const std::string& clientName, int instance,
                       std::function<void()> busGone)
    : m_Instance(instance), m_ConnectionLogger("orv.communication.comclient"),
      m_BusGoneWatch(m_Client, std::move(busGone)), m_Client(&m_Serializer)
{
    for (const HmiInterfaceLayout& entry : hmiInterfaces())
    {
        // The mask keeps instance bits outside the instance field from getting into the listener
        // id.
        m_ListenerIds.push_back(entry.listenerBase | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK));
    }
    std::vector<uint32_t> ids = m_ListenerIds;
    ids.push_back(PROBE_EVENT);
    m_Client.connect(clientName, orv::communication::client::Connection::create(
                                     &m_BusGoneWatch, &m_ConnectionLogger, url.c_str()));
    // The deserializer is in place before the subscription, so a frame that arrives right after
    // subscribing can already be turned into an event.
    m_Serializer.registerDeserializer(this, ids);
    m_Client.subscribe(this, ids);
    // The manager keeps each sender's order, so a probe that comes back proves that the
    // subscriptions sent before it were taken.
    if (!sync())
    {
        throw std::runtime_error("the bus manager at " + url + " did not route the stand-in HMI's probe");
    }
}

StandInHmi::~StandInHmi()
{
    // Undoes the constructor's steps in reverse: no more events are asked for before their
    // deserializer goes.
    m_Client.unsubscribe(this);
    m_Serializer.unregisterDeserializer(this);
}

void StandInHmi::checkRequest(const std::string& interfaceName, const std::string& request,
                              const std::vector<std::string>& arguments)
{
    // Building the event performs the checks; the result is dropped. Instance 0 will do, as it
    // only enters the event's id.
    requestEvent(interfaceName, request, arguments, 0);
}

void StandInHmi::checkMessageName(const std::string& interfaceName, const std::string& name)
{
    const HmiInterfaceLayout& layout = interfaceNamed(interfaceName);
    const auto named = [&name](const HmiMessageLayout& message) { return message.name == name; };
    // "exception" is let through without a table lookup, as it is a name for the exception
    // response and not a table entry.
    if (name != "exception" && std::none_of(layout.responses.begin(), layout.responses.end(), named))
    {
        throw std::invalid_argument(layout.name + " sends no response or information " + name);
    }
}

void StandInHmi::checkAttribute(const std::string& interfaceName, const std::string& attribute)
{
    const HmiInterfaceLayout& layout = interfaceNamed(interfaceName);
    const auto named = [&attribute](const HmiMessageLayout& message) { return message.name == attribute; };
    if (std::none_of(layout.attributes.begin(), layout.attributes.end(), named))
    {
        throw std::invalid_argument(layout.name + " has no attribute " + attribute);
    }
}

StandInHmi::Request StandInHmi::requestEvent(const std::string& interfaceName, const std::string& request,
                                             const std::vector<std::string>& arguments, int instance)
{
    const HmiInterfaceLayout& layout = interfaceNamed(interfaceName);
    const HmiRequestLayout* pRequest = layout.findRequest(request);
    // A request base of 0 is treated as an interface that takes no requests.
    if (layout.requestBase == 0 || pRequest == nullptr)
    {
        throw std::invalid_argument(layout.name + " has no request " + request);
    }
    try
    {
        return Request{
            layout.name + "." + request + "(" + std::to_string(pRequest->methodId) + ")",
            pRequest->build(layout.requestBase | (static_cast<uint32_t>(instance) & base::INSTANCE_MASK),
                            layout.hash, pRequest->methodId, arguments)};
    }
    catch (const std::invalid_argument& e)
    {
        // Puts the interface and request before the reason, as in "ZuruSelection.setMedium: ...",
        // so the user sees which call had the bad argument.
        throw std::invalid_argument(layout.name + "." + request + ": " + e.what());
    }
}

void StandInHmi::send(const std::string& interfaceName, const std::string& request,
                      const std::vector<std::string>& arguments)
{
    // Built before anything is printed, so an unknown request or a bad argument throws without
    // leaving a "sent" line.
    Request built = requestEvent(interfaceName, request, arguments, m_Instance);
    OrvEventPtr& event = built.event;
    // The line goes first: an answer may be printed by the receiving thread as soon as the
    // request is out.
    std::string line = "sent " + built.name + ":";
    const char* pSeparator = " ";
    for (const std::string& argument : arguments)
    {
        line += pSeparator + argument;
        pSeparator = ", ";
    }
    emitLine(line);
    if (!m_Client.send(event))
    {
        throw std::runtime_error("the bus client could not send " + built.name);
    }
}

std::optional<HmiMessage> StandInHmi::expect(const std::string& interfaceName, const std::string& name,
                                             int realTimeoutMs)
{
    // Messages carry the full interface name, so a key such as "progress" is translated before
    // comparing.
    const std::string wanted = interfaceNamed(interfaceName).name;
    return expectMatching(
        [&](const HmiMessage& message)
        { return message.kind != "attribute" && message.interfaceName == wanted && message.name == name; },
        realTimeoutMs);
}

// Scans from the oldest message at each wakeup, so a message that came before the call is found at
// once. Finding and marking happen under the same lock, which keeps two waiting threads from
// taking the same message.
std::optional<HmiMessage> StandInHmi::expectMatching(const std::function<bool(const HmiMessage&)>& match,
                                                     int realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    std::optional<HmiMessage> found;
    m_Changed.wait_until(lock, deadline(realTimeoutMs),
                         [&]
                         {
                             for (size_t i = 0; i < m_Messages.size(); ++i)
                             {
                                 if (!m_Taken[i] && match(m_Messages[i]))
                                 {
                                     m_Taken[i] = true;
                                     // Copied, because the vector may reallocate when the
                                     // receiving thread appends after the lock is released.
                                     found = m_Messages[i];
                                     return true;
                                 }
                             }
                             return false;
                         });
    return found;
}

// Compares with the latest value only: if 2 is overwritten by 3 before this thread looks, a wait
// for "2" goes on. The value is the rendered text, so a string value must be given with its
// quotes.
bool StandInHmi::waitForAttribute(const std::string& interfaceName, const std::string& attribute,
                                  const std::string& value, int realTimeoutMs)
{
    const auto key = std::make_pair(interfaceNamed(interfaceName).name, attribute);
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_until(lock, deadline(realTimeoutMs),
                                [&]
                                {
                                    const auto it = m_Attributes.find(key);
                                    return it != m_Attributes.end() && it->second == value;
                                });
}

std::optional<std::string> StandInHmi::getAttribute(const std::string& interfaceName,
                                                    const std::string& attribute) const
{
    const auto key = std::make_pair(interfaceNamed(interfaceName).name, attribute);
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto it = m_Attributes.find(key);
    return it != m_Attributes.end() ? std::optional<std::string>(it->second) : std::nullopt;
}

std::vector<HmiMessage> StandInHmi::getMessages() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Messages;
}

bool StandInHmi::waitForMessages(size_t count, int realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Counts everything received, attributes and already taken messages included, since messages
    // are never removed from the list.
    return m_Changed.wait_until(lock, deadline(realTimeoutMs), [&] { return m_Messages.size() >= count; });
}

// Sends a numbered probe to itself and waits until that many have come back. The lock is not held
// while sending, as receiveEvent needs it to count the probe.
bool StandInHmi::sync(int realTimeoutMs)
{
    uint32_t probe = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        probe = ++m_ProbesSent;
    }
    OrvEventPtr event(
        new orv::communication::event::OrvTemplateEvent1<int>(PROBE_EVENT, static_cast<int>(probe)));
    if (!m_Client.send(event))
    {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    // At least, not equal: with probes 4 and 5 sent by two threads, the count may already be 5
    // when the first one looks.
    return m_Changed.wait_until(lock, deadline(realTimeoutMs), [&] { return m_ProbesSeen >= probe; });
}

void StandInHmi::followUpdate()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Set before asking, so a service start that falls between the two steps is followed as
        // well.
        m_FollowUpdate = true;
    }
    askTriggerPanel();
}

void StandInHmi::askTriggerPanel()
{
    for (const HmiMessageLayout& attribute : interfaceNamed(PANEL_INTERFACE).attributes)
    {
        if (attribute.name == PANEL_ATTRIBUTE)
        {
            // The request names the attribute by its id as decimal text; TriggerPanel has id 3, so
            // the argument is "3".
            send(PANEL_INTERFACE, PANEL_REQUEST, {std::to_string(attribute.id)});
        }
    }
}

void StandInHmi::answerPopupsWith(int selection)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The rule also applies while a script is set, to popups that do not match its next step or
    // come after its end.
    m_PopupRule = selection;
}

void StandInHmi::clearPopupRule()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PopupRule.reset();
}

// Starts over: the first step is next again, and errors recorded under the previous script are
// dropped.
void StandInHmi::setPopupScript(const std::vector<PopupAnswer>& script)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_PopupScript = script;
    m_NextPopupStep = 0;
    m_PopupErrors.clear();
}

std::vector<PopupAnswer> StandInHmi::readPopupScript(const std::string& path)
{
    const auto unreadable = [&path](int error)
    { return std::runtime_error("cannot read the popup script " + path + ": " + std::strerror(error)); };
    // A folder opens, and reads as empty.
    std::error_code ignored;
    // The overload with an error code does not throw; a path that cannot be examined is left to
    // fail at the opening below.
    if (std::filesystem::is_directory(path, ignored))
    {
        throw unreadable(EISDIR);
    }
    std::ifstream file(path);
    if (!file)
    {
        throw unreadable(errno);
    }
    std::vector<PopupAnswer> script;
    std::string line;
    // Skipped lines are counted too, so the number in an error message is the line's place in the
    // file.
    for (int number = 1; std::getline(file, line); ++number)
    {
        std::istringstream words(line);
        std::string first;
        // Reading a word skips leading blanks, so an indented '#' also starts a comment line and a
        // line of blanks counts as empty.
        if (!(words >> first) || first[0] == '#')
        {
            continue;
        }
        PopupAnswer answer;
        try
        {
            answer.selection = parseValue<int>(first);
        }
        catch (const std::invalid_argument& e)
        {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + e.what());
        }
        // The rest of the line is the match, inner blanks included: "8 two words" gives selection
        // 8 and match "two words". With "8" alone the match stays empty, which fits any popup.
        std::getline(words >> std::ws, answer.match);
        script.push_back(answer);
    }
    // getline ends the loop both at the end of the file and on a read error; bad() tells them
    // apart, so a partly read script is not returned.
    if (file.bad())
    {
        throw unreadable(errno);
    }
    return script;
}

bool StandInHmi::waitForPopupScript(int realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // A step counts as used once it is chosen, which is shortly before its answer is sent. An
    // empty script is complete at once.
    return m_Changed.wait_until(lock, deadline(realTimeoutMs),
                                [&] { return m_NextPopupStep >= m_PopupScript.size(); });
}

std::vector<std::string> StandInHmi::getPopupErrors() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_PopupErrors;
}

void StandInHmi::setLineCallback(std::function<void(const std::string&)> callback)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_LineCallback = std::move(callback);
}

void StandInHmi::emitLine(const std::string& line)
{
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        callback = m_LineCallback;
    }
    if (callback)
    {
        callback(line);
    }
}

OrvEventPtr StandInHmi::deserialize(orv::common::ipc::RpcBuffer& buffer)
{
    // Reading the id moves the buffer on, so the bytes copied below begin right after it.
    const uint32_t eventId = static_cast<uint32_t>(buffer.getInt());
    const char* pData = buffer.getCurrentData();
    return OrvEventPtr(
        new RawFrameEvent(eventId, std::vector<char>(pData, pData + buffer.getRemainingReadSize())));
}

void StandInHmi::receiveEvent(OrvEventPtr& event)
{
    const RawFrameEvent* pFrame = dynamic_cast<const RawFrameEvent*>(event.get());
    if (pFrame == nullptr)
    {
        return;
    }
    // Probes are only counted: they do not appear among the messages and are not printed.
    if (pFrame->getEventId() == PROBE_EVENT)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_ProbesSeen;
        }
        m_Changed.notify_all();
        return;
    }
    const HmiMessage message = decodeMessage(pFrame->getEventId(), pFrame->getPayload().data(),
                                             static_cast<uint32_t>(pFrame->getPayload().size()));
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Messages.push_back(message);
        // Grows together with m_Messages, as both are read with the same index.
        m_Taken.push_back(false);
        // The first field is the value and the second the state: "TriggerPanel(3): 2, 1" stores
        // "2".
        if (message.kind == "attribute" && !message.fields.empty())
        {
            m_Attributes[std::make_pair(message.interfaceName, message.name)] = message.fields[0];
        }
    }
    // Printed before the popup is answered, so its line comes ahead of the "sent" line of the
    // answer.
    emitLine(message.line());
    // The answer repeats the first two fields, so a popup with fewer is not answered.
    if (message.interfaceName == POPUP_INTERFACE && message.name == POPUP_INFORMATION &&
        message.fields.size() >= 2)
    {
        answerPopup(message);
    }
    bool follow = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        follow = m_FollowUpdate && message.kind == "attribute" && message.interfaceName == START_INTERFACE &&
                 message.name == START_ATTRIBUTE;
    }
    if (follow)
    {
        askTriggerPanel();
    }
    // Comes last, so a thread asleep in a wait is woken after the line is out and an answer to the
    // popup has been attempted.
    m_Changed.notify_all();
}

// Chooses the selection under the lock and sends after releasing it, because send locks again to
// print its line.
void StandInHmi::answerPopup(const HmiMessage& popup)
{
    std::optional<int> selection;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const std::string line = popup.line();
        if (m_NextPopupStep < m_PopupScript.size())
        {
            const PopupAnswer& step = m_PopupScript[m_NextPopupStep];
            if (line.find(step.match) != std::string::npos)
            {
                selection = step.selection;
                ++m_NextPopupStep;
            }
            else
            {
                // The step stays next after a mismatch. With steps A and B and popups X, A, B, X
                // is recorded as an error and left to the rule, while A and B still get their
                // steps.
                m_PopupErrors.push_back("popup " + line + " does not match the expected '" + step.match +
                                        "'");
            }
        }
        if (!selection)
        {
            selection = m_PopupRule;
        }
    }
    if (selection)
    {
        try
        {
            // Rendered fields serve as argument texts: a popup with fields 3, "a:b", 0, 5, 6, null
            // and selection 8 is answered with 3, "a:b", 8.
            send(POPUP_INTERFACE, POPUP_ANSWER,
                 {popup.fields[0], popup.fields[1], std::to_string(*selection)});
        }
        catch (const std::exception& e)
        {
            // This runs on the receiving thread, where no caller could catch the exception, so the
            // failure is reported as a line.
            emitLine(std::string("popup answer failed: ") + e.what());
        }
    }
}

} // namespace orv::sim::hmi

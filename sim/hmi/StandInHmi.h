#ifndef KARVEX_SIM_HMI_STANDINHMI_H
#define KARVEX_SIM_HMI_STANDINHMI_H

#include "bus/CommunicationClient.h"
#include "bus/IComReceive.h"
#include "bus/IEventSerializer.h"
#include "bus/OrvEventSerializer.h"
#include "platform/common/logging/Logger.h"
#include "sim/hmi/HmiMessage.h"
#include "sim/standin/BusGoneWatch.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::sim::hmi
{

/// One expected popup of a script: the text its line must contain (empty: any) and the
/// selection to answer with.
struct PopupAnswer
{
    std::string match;
    int selection = 0;
};

/**
 * The head unit's HMI as the service meets it: a bus client of its own that sends any
 * request of the HMI interfaces for one instance, and receives what the service sends on
 * their listener ids, decoded by the same interface tables as the service's.
 *
 *     StandInHmi hmi(busUrl);
 *     hmi.answerPopupsWith(8);                          // or setPopupScript(...)
 *     hmi.send("selection", "setMedium", {"4"});       // arguments as value texts
 *     std::optional<HmiMessage> answer = hmi.expect("selection", "setMedium");
 *     hmi.waitForAttribute("progress", "TriggerPanel", "2");
 *
 * Waits take a real-time bound that only guards the test; they return as soon as the
 * message is there. Received messages are kept in order; expect takes each one once.
 * Popups (ZuruProgress indicatePopUp) are answered on the receiving thread with
 * handleUserSelection(popup number, its first text, selection): by the next script step
 * whose match the popup's line contains, else by the rule, else not at all.
 */
class StandInHmi : public orv::communication::IComReceive, public orv::communication::IEventSerializer
{
public:
    static constexpr int DEFAULT_WAIT_MS = 10000;
    /// The stand-in's own event, sent to itself to learn that the manager has handled
    /// everything it sent before (the manager keeps each sender's order).
    static constexpr uint32_t PROBE_EVENT = 0x7E0E0001;

    /// Connects to the bus manager at url and subscribes the listener ids of the instance
    /// of every interface; returns once the manager has taken the subscriptions. Throws
    /// what the connection throws, std::runtime_error when the manager does not answer.
    /// busGone, when given, is called on the receiving thread once the manager's end of the
    /// connection is gone.
    explicit StandInHmi(const std::string& url, const std::string& clientName = "HMI", int instance = 0,
                        std::function<void()> busGone = {});
    ~StandInHmi() override;
    StandInHmi(const StandInHmi&) = delete;
    StandInHmi& operator=(const StandInHmi&) = delete;

    /// Sends the request (interface by name or key: "selection", "progress", "deviceinfo",
    /// "logging"). Throws std::invalid_argument for an unknown interface or request or
    /// arguments that do not fit, std::runtime_error when the client could not send.
    void send(const std::string& interfaceName, const std::string& request,
              const std::vector<std::string>& arguments = {});

    /// Throws what send throws for the request, and sends nothing.
    static void checkRequest(const std::string& interfaceName, const std::string& request,
                             const std::vector<std::string>& arguments);
    /// Throws std::invalid_argument for an unknown interface, or a name of no response or
    /// information it sends ("exception" names the exception response of every interface).
    static void checkMessageName(const std::string& interfaceName, const std::string& name);
    /// Throws std::invalid_argument for an unknown interface or an attribute it does not have.
    static void checkAttribute(const std::string& interfaceName, const std::string& attribute);

    /// The first message not taken yet of that interface and name ("exception" for an
    /// exception response); empty when none came within the bound.
    std::optional<HmiMessage> expect(const std::string& interfaceName, const std::string& name,
                                     int realTimeoutMs = DEFAULT_WAIT_MS);
    /// The first message not taken yet for which match is true (called under the stand-in's
    /// lock: it must not call the stand-in).
    std::optional<HmiMessage> expectMatching(const std::function<bool(const HmiMessage&)>& match,
                                             int realTimeoutMs = DEFAULT_WAIT_MS);
    /// Waits until the attribute's last received value text equals value.
    bool waitForAttribute(const std::string& interfaceName, const std::string& attribute,
                          const std::string& value, int realTimeoutMs = DEFAULT_WAIT_MS);
    /// The attribute's last received value text, empty when none came.
    std::optional<std::string> getAttribute(const std::string& interfaceName,
                                            const std::string& attribute) const;
    /// Every message received so far, in order.
    std::vector<HmiMessage> getMessages() const;
    /// Waits until count messages were received in all.
    bool waitForMessages(size_t count, int realTimeoutMs = DEFAULT_WAIT_MS);
    /// Returns once the manager has routed everything sent before (false: no answer).
    bool sync(int realTimeoutMs = DEFAULT_WAIT_MS);

    /// Asks for the TriggerPanel attribute (HMI_UPDATE_DATA_JUST_ONE_ATTRIBUTE with its id).
    void askTriggerPanel();
    /// From now on follows an update through the service's restarts as the head unit's HMI
    /// does: asks for the TriggerPanel attribute at once and at every start of the service (told
    /// by its LameClients attribute, sent once its HMI services take requests). The service
    /// answers by resuming an update pending since the restart (3) or showing the summary (2).
    void followUpdate();

    /// Answers every popup without a script step with selection.
    void answerPopupsWith(int selection);
    void clearPopupRule();
    /// Expected popups in order; each is answered once.
    void setPopupScript(const std::vector<PopupAnswer>& script);
    /// Lines "SELECTION [TEXT]"; blank lines and lines starting with '#' are skipped.
    /// Throws std::runtime_error for an unreadable file or line.
    static std::vector<PopupAnswer> readPopupScript(const std::string& path);
    /// Waits until every step of the script was used.
    bool waitForPopupScript(int realTimeoutMs = DEFAULT_WAIT_MS);
    /// Popups that did not match the next script step.
    std::vector<std::string> getPopupErrors() const;

    /// Called with each message and each request sent (as "sent ..." line), on the thread
    /// that received or sent it. Set it before the first message is to be seen.
    void setLineCallback(std::function<void(const std::string&)> callback);

    // The client's side.
    orv::communication::event::OrvEventPtr deserialize(orv::common::ipc::RpcBuffer& buffer) override;
    void receiveEvent(orv::communication::event::OrvEventPtr& event) override;

private:
    // A request's event and its name as printed: "ZuruSelection.setMedium(1005)".
    struct Request
    {
        std::string name;
        orv::communication::event::OrvEventPtr event;
    };
    // The request's event for the instance; throws what send throws.
    static Request requestEvent(const std::string& interfaceName, const std::string& request,
                                const std::vector<std::string>& arguments, int instance);

    void answerPopup(const HmiMessage& popup);
    void emitLine(const std::string& line);

    const int m_Instance;
    orv::communication::OrvEventSerializer m_Serializer;
    std::vector<uint32_t> m_ListenerIds;

    mutable std::mutex m_Mutex; // guards every field below
    std::condition_variable m_Changed;
    std::vector<HmiMessage> m_Messages;
    std::vector<bool> m_Taken;
    std::map<std::pair<std::string, std::string>, std::string> m_Attributes; // (interface, name) -> value
    std::optional<int> m_PopupRule;
    std::vector<PopupAnswer> m_PopupScript;
    size_t m_NextPopupStep = 0;
    std::vector<std::string> m_PopupErrors;
    bool m_FollowUpdate = false;
    uint32_t m_ProbesSent = 0;
    uint32_t m_ProbesSeen = 0;
    std::function<void(const std::string&)> m_LineCallback;

    // Before the client: the connection's receive thread calls it until the client has ended.
    orv::common::logging::Logger m_ConnectionLogger;
    orv::sim::standin::BusGoneWatch m_BusGoneWatch;
    // Last, so that its receive threads have ended before anything they use is gone.
    orv::communication::CommunicationClient m_Client;
};

} // namespace orv::sim::hmi

#endif

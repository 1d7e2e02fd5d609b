#ifndef ORV_VELMORA_HMI_DSI_TESTSUPPORT_RECORDINGPROVIDERS_H
#define ORV_VELMORA_HMI_DSI_TESTSUPPORT_RECORDINGPROVIDERS_H

#include "hmi/runtime/base/DsiMacros.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfo.h"
#include "hmi/runtime/swdllogging/DSIZuruLogging.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgress.h"
#include "hmi/runtime/swdlselection/DSIZuruSelection.h"
#include "hmi/runtime/testsupport/CallLog.h"
#include "hmi/runtime/testsupport/FieldText.h"

#include <functional>
#include <string>
#include <utility>

namespace orv::velmora::hmi::dsi::testsupport
{

/// "a, b, c" of the values' texts.
template <class... Ts> std::string renderArguments(const Ts&... values)
{
    std::string text;
    ((text += (text.empty() ? "" : ", ") + renderValue(values)), ...);
    return text;
}

/// What a recording provider does with each call: adds "LABEL name(arguments)" to its log,
/// then runs the action (which may throw, or answer through a listener).
class ProviderRecorder
{
public:
    ProviderRecorder(CallLog& log, std::string label) : m_Log(log), m_Label(std::move(label)) {}
    /// Called with the operation's name after each call is logged, on the calling thread.
    void setAction(std::function<void(const std::string& operation)> action) { m_Action = std::move(action); }

protected:
    void record(const char* pOperation, const std::string& arguments)
    {
        m_Log.add((m_Label.empty() ? "" : m_Label + " ") + pOperation + "(" + arguments + ")");
        if (m_Action)
        {
            m_Action(pOperation);
        }
    }

private:
    CallLog& m_Log;
    const std::string m_Label;
    std::function<void(const std::string&)> m_Action; // set before the provider is registered
};

// clang-format off
#define DSI_RECORD_REQUEST(id, name, ...)                                                                    \
    void name(DSI_PARAMS(__VA_ARGS__)) override { record(#name, renderArguments(DSI_ARGS(__VA_ARGS__))); }
#define DSI_RECORD_ATTRIBUTE(id, name, type)                                                                 \
    void update##name() override { record("update" #name, ""); }
/// A provider of the interface that records every operation. Set its action, then
/// registerAtProxy(); it deregisters itself when destroyed.
#define DSI_RECORDING_PROVIDER(CLASS, BASE, PREFIX)                                                          \
    class CLASS : public BASE, public ProviderRecorder                                                       \
    {                                                                                                        \
    public:                                                                                                  \
        explicit CLASS(CallLog& log, const std::string& label = "", int instance = 0)                        \
            : BASE(instance), ProviderRecorder(log, label) {}                                                \
        ~CLASS() override { deregisterAtProxy(); }                                                           \
        PREFIX##_REQUESTS(DSI_RECORD_REQUEST)                                                                \
        PREFIX##_ATTRIBUTES(DSI_RECORD_ATTRIBUTE)                                                            \
    };
// clang-format on

DSI_RECORDING_PROVIDER(RecordingZuruSelection, swdlselection::DSIZuruSelection, ZURUSELECTION)
DSI_RECORDING_PROVIDER(RecordingZuruProgress, swdlprogress::DSIZuruProgress, ZURUPROGRESS)
DSI_RECORDING_PROVIDER(RecordingZuruDeviceInfo, swdldeviceinfo::DSIZuruDeviceInfo, ZURUDEVICEINFO)
DSI_RECORDING_PROVIDER(RecordingZuruLogging, swdllogging::DSIZuruLogging, ZURULOGGING)

#undef DSI_RECORDING_PROVIDER
#undef DSI_RECORD_REQUEST
#undef DSI_RECORD_ATTRIBUTE

} // namespace orv::velmora::hmi::dsi::testsupport

#endif

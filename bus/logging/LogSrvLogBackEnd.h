#ifndef ORV_VELMORA_LOGGING_COMMON_LOGSRVLOGBACKEND_H
#define ORV_VELMORA_LOGGING_COMMON_LOGSRVLOGBACKEND_H

#include "platform/common/logging/LogBackEnd.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::logging::common
{

/**
 * The back-end "logsrv": carries records to the log server over the event bus. Its
 * parameter "OUTER[,INNER]" picks the form: outer tag 999 sends whole records (0x070A0065);
 * 0 sends each formatted line as one text event (0x070A0066); any other outer tag cuts the
 * line into framed pieces of at most 252 text bytes, each with a header naming the tags.
 * Send failures are not reported: a record the bus cannot take is lost.
 */
class LogSrvLogBackEnd : public orv::common::logging::LogBackEnd
{
public:
    static constexpr uint32_t RECORD_TAG = 999;
    static constexpr size_t MAX_PIECE_TEXT = 252;
    static constexpr const char* MAIN_PROCESSOR_MARK = "/cpu";

    /// On the main processor (when "/cpu" exists), through the process's bus client.
    explicit LogSrvLogBackEnd(const std::string& parameter);
    /// The same with the processor given and a bus client of the caller's (null: the process's).
    LogSrvLogBackEnd(const std::string& parameter, bool mainProcessor,
                     orv::communication::ICommunicationClient* pClient);

    void writeText(const std::string& text) override;
    void WriteEvent(const orv::common::logging::LogEvent& record) override;
    void flush() override {}

    uint32_t getOuterTag() const { return m_OuterTag; }
    uint32_t getInnerTag() const { return m_InnerTag; }
    bool isMainProcessor() const { return m_MainProcessor; }

    /// The payloads of the text events for one line, header bytes included.
    static std::vector<std::string> cutPieces(const std::string& text, uint32_t outerTag, uint32_t innerTag);
    /// On the main processor the second bracketed field gets "main.": [t][a] -> [t][main.a].
    static std::string markMainProcessor(const std::string& text);

private:
    orv::communication::ICommunicationClient* client() const;

    orv::communication::ICommunicationClient* const m_pClient;
    const bool m_MainProcessor;
    uint32_t m_OuterTag;
    uint32_t m_InnerTag;
};

} // namespace orv::velmora::logging::common

#endif

/*
 * Sends log output to the log server over the bus, in a form chosen by the two tags in the
 * parameter. With RECORD_TAG as outer tag, WriteEvent sends the structured record; otherwise the
 * record goes to the LogBackEnd base, and writeText sends text, marked on the main processor and
 * cut into framed pieces. Without a bus client the output is dropped silently.
 */
#include "bus/logging/LogSrvLogBackEnd.h"

#include "bus/ICommunicationClient.h"
#include "bus/logging/LogSrvEvents.h"
#include "platform/common/utils/FileUtils.h"

#include <algorithm>
#include <sstream>

namespace orv::velmora::logging::common
{

using orv::communication::ICommunicationClient;
using orv::communication::event::OrvEventPtr;

LogSrvLogBackEnd::LogSrvLogBackEnd(const std::string& parameter)
    : LogSrvLogBackEnd(parameter, orv::common::utils::fileExists(MAIN_PROCESSOR_MARK), nullptr)
{
}

LogSrvLogBackEnd::LogSrvLogBackEnd(const std::string& parameter, bool mainProcessor,
                                   ICommunicationClient* pClient)
    : m_pClient(pClient), m_MainProcessor(mainProcessor), m_OuterTag(0), m_InnerTag(0)
{
    // "OUTER", then any one separator and "INNER"; what cannot be read stays 0.
    std::istringstream stream(parameter);
    // "5,7" gives outer 5 and inner 7, "5" gives 5 and 0, and "abc" leaves both at 0.
    unsigned int value = 0;
    if (stream >> value)
    {
        m_OuterTag = value;
        char separator = 0;
        if (stream.get(separator) && stream >> value)
        {
            m_InnerTag = value;
        }
    }
}

ICommunicationClient* LogSrvLogBackEnd::client() const
{
    // Looked up again on each write when no client was given, so the back-end can be built before
    // the process's client exists.
    return m_pClient != nullptr ? m_pClient : ICommunicationClient::getInstance();
}

void LogSrvLogBackEnd::WriteEvent(const orv::common::logging::LogEvent& record)
{
    if (m_OuterTag != RECORD_TAG)
    {
        LogBackEnd::WriteEvent(record);
        return;
    }
    ICommunicationClient* pClient = client();
    if (pClient == nullptr)
    {
        return;
    }
    OrvEventPtr event(new LogRecordEvent(LogSrvEvents::RECORD, record));
    pClient->send(event);
}

void LogSrvLogBackEnd::writeText(const std::string& text)
{
    ICommunicationClient* pClient = client();
    if (pClient == nullptr)
    {
        return;
    }
    // The mark goes in before the cut, so that the piece lengths count it.
    const std::string line = m_MainProcessor ? markMainProcessor(text) : text;
    for (const std::string& piece : cutPieces(line, m_OuterTag, m_InnerTag))
    {
        OrvEventPtr event(new LogTextEvent(piece));
        pClient->send(event);
    }
}

// Inserts "main." behind the second '[': "[a] [b] x" becomes "[a] [main.b] x". Text with fewer
// than two brackets is returned unchanged.
std::string LogSrvLogBackEnd::markMainProcessor(const std::string& text)
{
    const size_t first = text.find('[');
    if (first == std::string::npos)
    {
        return text;
    }
    const size_t second = text.find('[', first + 1);
    if (second == std::string::npos)
    {
        return text;
    }
    std::string marked = text;
    marked.insert(second + 1, "main.");
    return marked;
}

std::vector<std::string> LogSrvLogBackEnd::cutPieces(const std::string& text, uint32_t outerTag,
                                                     uint32_t innerTag)
{
    if (outerTag == 0)
    {
        // Outer tag 0 means no framing: the text goes out whole, whatever its length.
        return {text};
    }
    std::vector<std::string> pieces;
    size_t offset = 0;
    // The body runs at least once, so an empty text still yields one piece with length 0.
    do
    {
        const size_t length = std::min(text.size() - offset, MAX_PIECE_TEXT);
        std::string piece;
        piece.reserve(length + 6);
        piece += static_cast<char>(0x80);
        piece += static_cast<char>(outerTag & 0xFF);
        if (innerTag != 0)
        {
            // The outer length also counts the three inner header bytes. "hello" with tags 5 and 7
            // becomes 80 05 08 80 07 05 in hex, then the text; with inner tag 0 the header is 80
            // 05 05. Since length + 3 has to fit one byte, MAX_PIECE_TEXT must not exceed 252.
            piece += static_cast<char>(length + 3);
            piece += static_cast<char>(0x80);
            piece += static_cast<char>(innerTag & 0xFF);
        }
        piece += static_cast<char>(length);
        piece.append(text, offset, length);
        pieces.push_back(std::move(piece));
        offset += length;
    } while (offset < text.size());
    return pieces;
}

} // namespace orv::velmora::logging::common

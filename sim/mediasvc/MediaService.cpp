/*
 * Holds a map of media and turns bus requests and command lines into volume-management events. The
 * constructor connects, subscribes and then sends a request to itself; answerRequest handles it
 * like one from outside and thereby releases the waiting constructor. Commands change the map and
 * announce the change under the same mutex that answerRequest holds, so an answer never mixes the
 * states before and after a command.
 */
#include "sim/mediasvc/MediaService.h"

#include "bus/media/VolumeManagementEvent.h"
#include "sim/standin/StandInMain.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace orv::sim::mediasvc
{

using orv::communication::event::OrvEvent;
using orv::communication::event::OrvEventPtr;
namespace MediaEvents = orv::velmora::system::swdownload::media::MediaEvents;
using orv::velmora::system::swdownload::media::VolumeManagementEvent;

namespace
{
constexpr uint32_t SEND_WAIT_MS = 10000;
constexpr auto READY_WAIT = std::chrono::seconds(10);

// Splits at any run of white space, so a mount point in a command cannot contain a blank.
std::vector<std::string> splitWords(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    std::string word;
    while (stream >> word)
    {
        words.push_back(word);
    }
    return words;
}
} // namespace

MediaService::MediaService(const std::string& url, const std::string& name, const Media& media)
    : m_Serializer(), m_Client(&m_Serializer), m_Media(media)
{
    m_Client.connect(name, url.c_str(), false);
    // Created after connecting and before the request is sent; otherwise the service's own request
    // could pass before anyone listens for it.
    m_pReceiver = std::make_unique<orv::sim::standin::EventIdReceiver<OrvEvent>>(
        m_Client, m_Serializer, MediaEvents::MEDIA_REQUEST, [this](const OrvEvent&) { answerRequest(); });
    // Its own request coming back tells that the manager routes requests here; it is
    // answered like any other, so the media are announced once at the start as well.
    OrvEventPtr request(new OrvEvent(MediaEvents::MEDIA_REQUEST));
    m_Client.send(request);
    std::unique_lock<std::mutex> lock(m_ReadyMutex);
    // The predicate also covers an answer given before the wait began.
    if (!m_ReadyChanged.wait_for(lock, READY_WAIT, [this] { return m_Ready; }))
    {
        throw std::runtime_error("the bus manager at " + url + " does not route the media request");
    }
}

MediaService::~MediaService()
{
    m_pReceiver.reset();
}

// The two mutexes are taken one after the other, never nested. m_Ready is set even when no medium
// is held, so an empty service starts as well.
void MediaService::answerRequest()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& medium : m_Media)
        {
            announce(MediaEvents::MEDIUM_PRESENT, medium.first, medium.second);
        }
    }
    std::lock_guard<std::mutex> lock(m_ReadyMutex);
    m_Ready = true;
    m_ReadyChanged.notify_all();
}

void MediaService::announce(uint32_t eventId, uint32_t mediumId, const std::vector<std::string>& mountPoints)
{
    OrvEventPtr event(new VolumeManagementEvent(eventId, mediumId, mountPoints));
    m_Client.send(event);
}

std::string MediaService::runCommand(const std::string& line)
{
    const std::vector<std::string> words = splitWords(line);
    if (words.empty())
    {
        return "error: empty command";
    }
    const std::string& command = words[0];
    // Only a bare "list" matches; "list 5" passes the id check below and ends as an unknown
    // command.
    if (command == "list" && words.size() == 1)
    {
        std::ostringstream answer;
        answer << "ok";
        for (const auto& medium : getMedia())
        {
            answer << '\n' << medium.first;
            for (const std::string& mountPoint : medium.second)
            {
                answer << ' ' << mountPoint;
            }
        }
        return answer.str();
    }
    uint32_t id = 0;
    // The size is tested first, so words[1] exists. The id is read before the command name is
    // looked at, so an unknown word on its own is reported as a missing id.
    if (words.size() < 2 || !parseId(words[1], id))
    {
        return "error: no medium id in: " + line;
    }
    const std::vector<std::string> given(words.begin() + 2, words.end());
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (command == "add" || command == "present")
        {
            // Replaces the mount points of a medium already held; they are not merged.
            m_Media[id] = given;
            announce(command == "add" ? MediaEvents::MEDIUM_ADDED : MediaEvents::MEDIUM_PRESENT, id, given);
        }
        else if ((command == "remove" || command == "check" || command == "fail") && given.empty())
        {
            const auto it = m_Media.find(id);
            // Copied before the erase below, because the event still needs them. An id that is not
            // held is announced too, with no mount points, as given is empty here.
            const std::vector<std::string> mountPoints = it != m_Media.end() ? it->second : given;
            if (command == "remove")
            {
                if (it != m_Media.end())
                {
                    m_Media.erase(it);
                }
                announce(MediaEvents::MEDIUM_REMOVED, id, mountPoints);
            }
            else
            {
                announce(command == "check" ? MediaEvents::MEDIUM_CHECK : MediaEvents::MEDIUM_FAILED, id,
                         mountPoints);
            }
        }
        else
        {
            return "error: unknown command: " + line;
        }
    }
    // Waits without the lock, so requests can be answered meanwhile. An error here leaves the
    // change to the map in place.
    return m_Client.drain(SEND_WAIT_MS) ? "ok" : "error: the event did not leave for the manager";
}

MediaService::Media MediaService::getMedia() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Media;
}

bool MediaService::parseMedium(const std::string& text, uint32_t& id, std::vector<std::string>& mountPoints)
{
    const size_t equals = text.find('=');
    // Without '=' equals is npos, and substr then yields the whole text as the id.
    if (!parseId(text.substr(0, equals), id))
    {
        return false;
    }
    mountPoints.clear();
    if (equals == std::string::npos)
    {
        return true;
    }
    std::istringstream list(text.substr(equals + 1));
    std::string mountPoint;
    // "1=/a,,/b" is refused for its empty entry, while "1=" gives no mount points and "1=/a," just
    // one, since getline finds nothing after the last comma. After a refusal id and mountPoints
    // may already be changed.
    while (std::getline(list, mountPoint, ','))
    {
        if (mountPoint.empty())
        {
            return false;
        }
        mountPoints.push_back(mountPoint);
    }
    return true;
}

bool MediaService::parseId(const std::string& text, uint32_t& id)
{
    long long number = 0;
    // The upper bound makes the cast below lossless; id stays untouched when the text is refused.
    if (!orv::sim::standin::tryParseNumberIn(text, 0, UINT32_MAX, number))
    {
        return false;
    }
    id = static_cast<uint32_t>(number);
    return true;
}

} // namespace orv::sim::mediasvc

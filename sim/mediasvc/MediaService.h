#ifndef KARVEX_SIM_MEDIASVC_MEDIASERVICE_H
#define KARVEX_SIM_MEDIASVC_MEDIASERVICE_H

#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvEvent.h"
#include "sim/standin/EventIdReceiver.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orv::sim::mediasvc
{

/**
 * The stand-in media service: the media it holds, each with its mount points, announced on
 * the bus in the service's volume-management events. Every media request is answered with a
 * present event per medium, in ascending id order; media are added, removed, checked and
 * failed by command (see runCommand), each change announced at once.
 */
class MediaService
{
public:
    using Media = std::map<uint32_t, std::vector<std::string>>;

    /// Connects to the bus manager at url as name, subscribes the media request and waits
    /// (bounded) until its own request came back through the manager, so that requests of
    /// others reach it from then on. Throws std::runtime_error when that fails.
    MediaService(const std::string& url, const std::string& name, const Media& media);
    ~MediaService();
    MediaService(const MediaService&) = delete;
    MediaService& operator=(const MediaService&) = delete;

    /**
     * One command line, its answer "ok" or "error: WHY":
     *   add ID [MOUNT ...]       keeps the medium and announces it added
     *   present ID [MOUNT ...]   keeps it and announces it present
     *   remove ID                forgets it and announces it removed, with its mount points
     *   check ID | fail ID       announces a check or a failure of it, with its mount points
     *   list                     "ok", then one line per medium: ID MOUNT ...
     * An ID is decimal or 0x hexadecimal, unsigned 32-bit. The event has left for the
     * manager when the answer is given.
     */
    std::string runCommand(const std::string& line);

    Media getMedia() const;

    /// A medium of the command line: ID[=MOUNT[,MOUNT...]]; false when it cannot be read.
    static bool parseMedium(const std::string& text, uint32_t& id, std::vector<std::string>& mountPoints);
    static bool parseId(const std::string& text, uint32_t& id);

private:
    void answerRequest();
    void announce(uint32_t eventId, uint32_t mediumId, const std::vector<std::string>& mountPoints);

    orv::communication::OrvEventSerializer m_Serializer;
    orv::communication::CommunicationClient m_Client;
    mutable std::mutex m_Mutex; // guards m_Media and keeps its changes and their events in one order
    Media m_Media;
    std::mutex m_ReadyMutex;
    std::condition_variable m_ReadyChanged;
    bool m_Ready = false; // guarded by m_ReadyMutex
    // Last, so that it unsubscribes before the rest is gone.
    std::unique_ptr<orv::sim::standin::EventIdReceiver<orv::communication::event::OrvEvent>> m_pReceiver;
};

} // namespace orv::sim::mediasvc

#endif

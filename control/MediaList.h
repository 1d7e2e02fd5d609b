#ifndef KARVEX_CONTROL_MEDIALIST_H
#define KARVEX_CONTROL_MEDIALIST_H

#include "control/api/IMediaObserver.h"
#include "platform/common/logging/Logger.h"
#include "platform/common/props/Uncopyable.h"
#include "platform/common/system/Mutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::communication
{
class ICommunicationClient;
}

namespace orv::velmora::system::swdownload::media
{

class MediaEventHandler;

/**
 * The update media available now, each with its mount points as last announced, kept by
 * the low 16 bits of the medium id. Added and present announcements insert or replace a
 * medium's entry, removed ones erase it; check and failed leave the list alone. Nothing
 * is kept over a restart: the list asks the media service for its media once, when built.
 *
 * A mount point reached through a symbolic link (or through a file, or by a ".." step) is left
 * out when its medium is announced, and logged with the reason: the medium reader walks every
 * path from "/" without following a link, so no file below it could be read. A medium with no
 * mount point left is refused, as a medium that is offered must be one whose releases can be
 * read; an earlier entry of it is erased.
 *
 * Readers may be on any thread; each read is one copy or one lookup under the list's mutex,
 * which the list never holds while it calls out.
 */
class MediaList : public IMediaObserver, private orv::common::props::Uncopyable
{
public:
    struct Entry
    {
        std::vector<std::string> mountPoints; // in the order they are to be tried
    };
    using MediumMap = std::map<uint32_t, Entry>;

    /// Registers with the handler, then sends the media request through the process's client.
    explicit MediaList(MediaEventHandler& handler);
    /// The same through a client of the caller's (none: no request is sent).
    MediaList(MediaEventHandler& handler, orv::communication::ICommunicationClient* pClient);
    /// Deregisters first; a notification running on the media worker ends before.
    ~MediaList() override;

    void onMediumAdded(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumRemoved(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumPresent(uint32_t mediumId, std::vector<std::string> mountPoints) override;
    void onMediumCheck(uint32_t mediumId) override;
    void onMediumFailed(uint32_t mediumId) override;

    /// True when the list holds the medium; the id is compared whole, so one above 0xFFFF
    /// is never present.
    bool isMediumPresent(uint32_t mediumId) const;
    /// A copy of the whole list, in ascending medium order.
    MediumMap getMediaList() const;
    /// True once the media service has told of any medium: its answer to the request is in.
    bool hasHeard() const { return m_Heard.load(); }

private:
    void store(uint32_t mediumId, std::vector<std::string>&& mountPoints);
    void forget(uint32_t mediumId);

    orv::common::logging::Logger m_Logger;
    MediumMap m_Media; // guarded by m_Mutex
    std::atomic<bool> m_Heard{false};
    MediaEventHandler& m_Handler;
    mutable orv::common::system::Mutex m_Mutex;
};

} // namespace orv::velmora::system::swdownload::media

#endif

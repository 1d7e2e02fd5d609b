#ifndef KARVEX_CONTROL_API_IMEDIAOBSERVER_H
#define KARVEX_CONTROL_API_IMEDIAOBSERVER_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::media
{

/**
 * Told of the update media the media service announces, on the media worker, one event at a
 * time. Medium ids are passed as the media service gave them; the mount points are the
 * observer's own copy, in the order they are to be tried.
 */
class IMediaObserver
{
public:
    virtual ~IMediaObserver() {}
    virtual void onMediumAdded(uint32_t mediumId, std::vector<std::string> mountPoints) = 0;
    virtual void onMediumRemoved(uint32_t mediumId, std::vector<std::string> mountPoints) = 0;
    virtual void onMediumPresent(uint32_t mediumId, std::vector<std::string> mountPoints) = 0;
    virtual void onMediumCheck(uint32_t mediumId) = 0;
    virtual void onMediumFailed(uint32_t mediumId) = 0;
};

} // namespace orv::velmora::system::swdownload::media

#endif

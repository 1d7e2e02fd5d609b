#ifndef KARVEX_CONTROL_IMEDIASOURCE_H
#define KARVEX_CONTROL_IMEDIASOURCE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::media
{

class IMediaObserver;

/**
 * The update media present now, as the download manager answers for them: each medium by
 * its number with its mount paths in mount order, and the observers of media events.
 */
class IMediaSource
{
public:
    using MediumMap = std::map<uint32_t, std::vector<std::string>>;

    virtual ~IMediaSource() = default;
    /// A copy of the media present.
    virtual MediumMap getMedia() const = 0;
    virtual bool contains(uint32_t medium) const = 0;
    virtual void addObserver(IMediaObserver* pObserver) = 0;
    virtual void removeObserver(IMediaObserver* pObserver) = 0;
    /// Called by the media requests of the HMI and the tester, on the media worker: waits,
    /// bounded, until the media service has first told of its media. Nothing to wait for here.
    virtual void awaitFirstList() {}
};

/// A unit without media tracking: no medium is ever present, no event ever comes.
class NoMediaSource : public IMediaSource
{
public:
    MediumMap getMedia() const override { return MediumMap(); }
    bool contains(uint32_t) const override { return false; }
    void addObserver(IMediaObserver*) override {}
    void removeObserver(IMediaObserver*) override {}
};

} // namespace orv::velmora::system::swdownload::media

#endif

/*
 * Test helper that turns received MOST messages into text lines, so that a test can compare what
 * arrived, and in what order, with plain strings. The handler methods feed one shared list, and a
 * test reads it either at once or after a bounded wait for a number of lines. The mutex and the
 * condition variable allow the messages to arrive on another thread than the one that waits.
 */
#ifndef KARVEX_DEVICES_MOST_TESTSUPPORT_RECORDINGMOSTEVENTHANDLER_H
#define KARVEX_DEVICES_MOST_TESTSUPPORT_RECORDINGMOSTEVENTHANDLER_H

#include "devices/most/MostEventWrapper.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device::most::testsupport
{

/**
 * Handles every received MOST message by writing one line: the handler's name, the
 * message text, msgId and deviceId, then the decoded fields, e.g.
 * "handleKeepAlive 10523_KeepAlive_FB/8_StartAck msgId=7 deviceId=291 senderHandle=5".
 */
class RecordingMostEventHandler : public IMostEventHandler
{
public:
    void handleNotification(const NotificationRequest& request) override;
    void handleDeviceDescription(const DeviceDescriptionRequest& request) override;
    void handleDownloadStatus(const DownloadStatusRequest& request) override;
    void handleDeviceReadyState(const DeviceReadyStateRequest& request) override;
    void handleMetaInfo(const MetaInfoRequest& request) override;
    void handleOpenFile(const OpenFileRequest& request) override;
    void handleOpenSystemFile(const OpenSystemFileRequest& request) override;
    void handleCloseFile(const CloseFileRequest& request) override;
    void handleGetBlockEx(const GetBlockExRequest& request) override;
    void handleUserInfo(const UserInfoRequest& request) override;
    void handleProgressBar(const ProgressBarRequest& request) override;
    void handleKeepAlive(const KeepAliveRequest& request) override;
    void handleFlashTimeout(const FlashTimeoutRequest& request) override;
    void handleErrorInfo(const ErrorInfoRequest& request) override;
    void handleDownloadManagerAvailability(const DownloadManagerAvailabilityRequest& request) override;
    void handleFBlockApplicationStatus(const FBlockApplicationStatusRequest& request) override;
    void handleLostEvent(const LostEventRequest& request) override;

    // Returned by value, so the caller can go through its copy without the lock while further
    // messages are added.
    std::vector<std::string> getLines() const;
    /// Waits (real time, bounded) until count lines were written; returns the lines.
    std::vector<std::string> waitForLines(size_t count, uint32_t realTimeoutMs = 10000) const;

private:
    // Takes the request as the common base, so whatever is specific to one message type has to
    // come in fields as finished text, such as "senderHandle=5".
    void record(const char* handler, const MostEventWrapperBase& request, const std::string& fields);

    // Mutable, as is the condition variable, because the const readers must lock and wait too.
    mutable std::mutex m_Mutex; // guards m_Lines
    mutable std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
};

} // namespace orv::velmora::system::swdownload::device::most::testsupport

#endif

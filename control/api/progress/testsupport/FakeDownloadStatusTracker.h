#ifndef KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_FAKEDOWNLOADSTATUSTRACKER_H
#define KARVEX_CONTROL_API_PROGRESS_TESTSUPPORT_FAKEDOWNLOADSTATUSTRACKER_H

#include "control/api/progress/IDownloadStatusTracker.h"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orv::velmora::system::swdownload::progress
{

/// Records what the code under test reports and answers isAborted as the test says.
class FakeDownloadStatusTracker : public IDownloadStatusTracker
{
public:
    explicit FakeDownloadStatusTracker(const std::string& moduleName = "module");

    void updateProgress(double percent) override;
    void finish(int result) override;
    std::string getModuleName() override;
    bool isAborted() override;

    /// isAborted answers false for the first count questions and true from then on.
    void abortAfterQueries(std::size_t count);
    /**
     * Runs hook with every progress reported, before it is recorded: a test acts at the moment
     * the code under test reports a step (a medium file changed right after its check, say).
     */
    void setProgressHook(std::function<void(double)> hook) { m_ProgressHook = std::move(hook); }

    const std::vector<double>& getProgress() const { return m_Progress; }
    const std::vector<int>& getResults() const { return m_Results; }
    std::size_t getAbortQueries() const { return m_AbortQueries; }

private:
    std::string m_ModuleName;
    std::vector<double> m_Progress;
    std::vector<int> m_Results;
    std::size_t m_AbortQueries;
    std::size_t m_AbortAfter;
    std::function<void(double)> m_ProgressHook;
};

} // namespace orv::velmora::system::swdownload::progress

#endif

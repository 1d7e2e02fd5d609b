/*
 * Writes journals through DownloadJournalWriter or as raw text and checks what DownloadJournal
 * makes of them. The two classes meet in the file alone: the writer appends lines ending in a
 * newline, and a reader takes the file's content when it is built. A later entry for a module
 * replaces an earlier one, a malformed line is logged without stopping the rest, and a last line
 * without its newline does not count, as a reset may have cut it. The tests therefore build a new
 * reader after writing.
 */
#include "state/DownloadJournal.h"

#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/testsupport/TemporaryDirectory.h"
#include "state/DownloadJournalWriter.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using orv::common::logging::LogCapture;
using orv::test::TemporaryDirectory;
using orv::velmora::system::swdownload::DownloadJournal;
using orv::velmora::system::swdownload::DownloadJournalWriter;

namespace
{

// The value is 255, as the logged texts show. A journal may also hold it as a written result,
// which reads the same as no result and is not logged as a fault.
const int NONE = DownloadJournal::NO_RESULT;

// GoogleTest builds a new fixture for each test, so no test sees another's journal.
class DownloadJournalTest : public ::testing::Test
{
protected:
    // Returns the path of the written file, so the call can be passed straight to a
    // DownloadJournal. The table loops call it repeatedly for the same name, and their rows expect
    // the file to hold just the new content.
    std::string journalWith(const std::string& content) const
    {
        return m_Dir.write("swdljournal.tmp", content);
    }
    std::string path() const { return m_Dir.file("swdljournal.tmp"); }

    TemporaryDirectory m_Dir;
};

TEST_F(DownloadJournalTest, WrittenEntriesAreExactLinesAndReadBack)
{
    const DownloadJournalWriter writer(path());
    writer.writeStart("cpuplus", "app%2");
    writer.writeFinish("cpuplus", "app%2", 3);
    writer.writeStart("cpuplus#1", "boot%-1");
    EXPECT_EQ("Start cpuplus::app%2\nFinish cpuplus::app%2: 3\nStart cpuplus#1::boot%-1\n",
              TemporaryDirectory::read(path()));

    // Opened before the reader is built, so the exact list below also shows that reading
    // well-formed lines adds no message.
    LogCapture capture;
    const DownloadJournal journal(path());
    EXPECT_EQ(3, journal.getDownloadResult("cpuplus", "app%2"));
    // Started but not finished counts as no result and logs 255, as does an unknown module of a
    // known device. A device without an entry, like front, gets the other message.
    EXPECT_EQ(NONE, journal.getDownloadResult("cpuplus#1", "boot%-1"));
    EXPECT_EQ(NONE, journal.getDownloadResult("cpuplus#1", "app%2")); // another device
    EXPECT_EQ(NONE, journal.getDownloadResult("cpuplus", "other%2"));
    EXPECT_EQ(NONE, journal.getDownloadResult("front", "app%2"));
    const std::vector<std::string> messages = capture->getMessages();
    const std::vector<std::string> expected = {
        "Download result for module \"app%2\" in device \"cpuplus\": 3",
        "Download result for module \"boot%-1\" in device \"cpuplus#1\": 255",
        "Download result for module \"app%2\" in device \"cpuplus#1\": 255",
        "Download result for module \"other%2\" in device \"cpuplus\": 255",
        "No journal entry for \"front::app%2\".",
    };
    EXPECT_EQ(expected, messages);
}

TEST_F(DownloadJournalTest, MissingOrUnwritableJournal)
{
    EXPECT_EQ(NONE, DownloadJournal(path()).getDownloadResult("cpuplus", "app%2"));
    // A writer whose folder is missing writes nothing and does not throw.
    DownloadJournalWriter(m_Dir.file("missing/swdljournal.tmp")).writeStart("cpuplus", "app%2");
    EXPECT_EQ("<missing>", TemporaryDirectory::read(m_Dir.file("missing/swdljournal.tmp")));
}

TEST_F(DownloadJournalTest, LinesAreParsedOneByOne)
{
    // A row with a log text needs it inside some captured message, so part of the message is
    // enough; a row with null demands complete silence at the captured level.
    struct Case
    {
        const char* m_Name;
        std::string m_Content;
        int m_Expected;     // for cpuplus::app%2
        const char* m_pLog; // a level-4 line expected, or null for none
    };
    // Start clears the earlier result of its module, so finish then start gives NONE, while a
    // malformed Start such as the single colon one leaves the 1 in place. A Finish with a bad
    // number does replace a valid result. The huge value is 2^32 + 1, which cut to 32 bits would
    // pass as 1. The last two rows have no closing newline: 25 may be the rest of a torn 255, so
    // the line is dropped without a log.
    const Case cases[] = {
        {"start then finish", "Start cpuplus::app%2\nFinish cpuplus::app%2: 1\n", 1, nullptr},
        {"finish then start", "Finish cpuplus::app%2: 1\nStart cpuplus::app%2\n", NONE, nullptr},
        {"second finish wins", "Finish cpuplus::app%2: 1\nFinish cpuplus::app%2: 5\n", 5, nullptr},
        {"finish alone", "Finish cpuplus::app%2: 0\n", 0, nullptr},
        {"blanks before the number, text after it", "Finish cpuplus::app%2:    2 extra\n", 2, nullptr},
        {"result out of range", "Finish cpuplus::app%2: 7\n", NONE,
         "Missing or invalid download result in journal 'Finish' entry for module \"cpuplus::app%2\"."},
        {"result 255 is no fault", "Finish cpuplus::app%2: 255\n", NONE, nullptr},
        {"finish without result", "Finish cpuplus::app%2\n", NONE,
         "Missing or invalid download result in journal 'Finish' entry for module \"cpuplus::app%2\"."},
        {"negative result", "Finish cpuplus::app%2: -1\n", NONE,
         "Missing or invalid download result in journal 'Finish' entry for module \"cpuplus::app%2\"."},
        {"huge result", "Finish cpuplus::app%2: 4294967297\n", NONE,
         "Missing or invalid download result in journal 'Finish' entry for module \"cpuplus::app%2\"."},
        {"invalid result replaces a valid one", "Finish cpuplus::app%2: 1\nFinish cpuplus::app%2: x\n", NONE,
         "Missing or invalid download result"},
        {"empty lines are skipped", "\n\nFinish cpuplus::app%2: 4\n\n", 4, nullptr},
        {"unknown keyword", "Begin cpuplus::app%2\n", NONE, "Unknown journal entry: 'Begin'."},
        {"keyword case matters", "start cpuplus::app%2\nFinish cpuplus::app%2: 1\n", 1,
         "Unknown journal entry: 'start'."},
        {"single colon", "Finish cpuplus::app%2: 1\nStart cpuplus:app%2\n", 1,
         "Invalid journal 'Start' entry."},
        {"blanks between the colons", "Finish cpuplus: :app%2: 1\n", 1, nullptr},
        {"start without module", "Start cpuplus::\n", NONE,
         "Invalid journal 'Start' entry for device \"cpuplus\"."},
        {"finish without module", "Finish cpuplus::: 1\n", NONE,
         "Invalid journal 'Finish' entry for device \"cpuplus\"."},
        {"keyword alone", "Start\n", NONE, "Invalid journal 'Start' entry."},
        {"last line cut by a reset", "Start cpuplus::app%2\nFinish cpuplus::app%2: 1", NONE, nullptr},
        {"cut result is not a shorter result", "Finish cpuplus::app%2: 25", NONE, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.m_Name);
        LogCapture capture(4);
        const DownloadJournal journal(journalWith(c.m_Content));
        EXPECT_EQ(c.m_Expected, journal.getDownloadResult("cpuplus", "app%2"));
        if (c.m_pLog != nullptr)
        {
            EXPECT_TRUE(capture->contains(c.m_pLog)) << ::testing::PrintToString(capture->getMessages());
        }
        else
        {
            EXPECT_TRUE(capture->getMessages().empty()) << ::testing::PrintToString(capture->getMessages());
        }
    }
}

TEST_F(DownloadJournalTest, FailedRemountsAreCountedSinceTheLastDoneOne)
{
    const DownloadJournalWriter writer(path());
    writer.writeStart("cpuplus", "app%2");
    writer.writeRemount(false);
    writer.writeRemount(false);
    EXPECT_EQ("Start cpuplus::app%2\nRemount failed\nRemount failed\n", TemporaryDirectory::read(path()));
    EXPECT_EQ(2, DownloadJournal(path()).getFailedRemountCount());
    // A done remount sets the count back to 0, so the one failure after it gives 1, not 3.
    writer.writeRemount(true);
    writer.writeRemount(false);
    EXPECT_EQ(1, DownloadJournal(path()).getFailedRemountCount());
    EXPECT_EQ(NONE, DownloadJournal(path()).getDownloadResult("cpuplus", "app%2"));

    // The count needs the exact whole line: a missing newline, a trailing blank or a small first
    // letter makes it not count.
    const std::pair<const char*, int> cut[] = {
        {"Remount failed\nRemount failed", 1}, // the last line torn by a reset
        {"Remount failed \nremount failed\n", 0},
    };
    for (const auto& c : cut)
    {
        LogCapture quiet(6);
        EXPECT_EQ(c.second, DownloadJournal(journalWith(c.first)).getFailedRemountCount()) << c.first;
    }
}

TEST_F(DownloadJournalTest, ALaterReaderSeesLaterEntriesAnEarlierOneDoesNot)
{
    const DownloadJournalWriter writer(path());
    writer.writeStart("cpuplus", "app%2");
    // Built between the two writes, it keeps answering from the content of that moment.
    const DownloadJournal before(path());
    writer.writeFinish("cpuplus", "app%2", 0);
    EXPECT_EQ(NONE, before.getDownloadResult("cpuplus", "app%2"));
    EXPECT_EQ(0, DownloadJournal(path()).getDownloadResult("cpuplus", "app%2"));
}

TEST_F(DownloadJournalTest, FailedModulesGoInOneAppendAfterATornLine)
{
    // Without a newline put in front, the torn text would run into the new entry as "Finish
    // cpuStart cpuplus::app%2" and spoil it.
    journalWith("Start cpuplus::app%2\nFinish cpu");
    const DownloadJournalWriter writer(path());
    writer.writeStartFinish({}, 3);
    writer.writeStartFinish({{"cpuplus", "app%2"}, {"dsp#2", "boot%1"}}, 3);
    EXPECT_EQ("Start cpuplus::app%2\nFinish cpu\nStart cpuplus::app%2\nFinish cpuplus::app%2: 3\n"
              "Start dsp#2::boot%1\nFinish dsp#2::boot%1: 3\n",
              TemporaryDirectory::read(path()));
}

TEST_F(DownloadJournalTest, AnEntryAfterATornLastLineStartsAFreshLine)
{
    // A reset may cut the last line anywhere; the next entry after the restart still counts.
    const std::string complete = "Start cpuplus::app\n";
    // The line has 23 characters, so cut runs from 0 to 22. At 22 just the newline is missing; the
    // writer's own newline then completes the entry and 1 is a right answer. At 21 the number is
    // gone too, and at 0 there is no torn line at all.
    const std::string last = "Finish cpuplus::app: 1\n";
    for (std::size_t cut = 0; cut < last.size(); ++cut)
    {
        SCOPED_TRACE(cut);
        journalWith(complete + last.substr(0, cut));
        DownloadJournalWriter(path()).writeFinish("cpuplus", "boot", 0);
        const DownloadJournal journal(path());
        EXPECT_EQ(0, journal.getDownloadResult("cpuplus", "boot"));
        // The cut entry is lost at worst, never taken for another result.
        const int app = journal.getDownloadResult("cpuplus", "app");
        EXPECT_TRUE(app == NONE || (app == 1 && cut == last.size() - 1)) << app;
    }
}

TEST_F(DownloadJournalTest, ConcurrentWritersNeverMixTheirLines)
{
    const int threads = 4;
    const int modules = 12;
    // Long module texts make a torn or interleaved write visible.
    auto moduleName = [](int thread, int module)
    { return std::string(200, static_cast<char>('a' + thread)) + std::to_string(module) + "%2"; };
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
    {
        // t is captured by value because the loop changes it while threads run; the rest may be
        // references, as all threads are joined before the locals go.
        writers.emplace_back(
            [&, t]
            {
                const DownloadJournalWriter writer(path());
                for (int m = 0; m < modules; ++m)
                {
                    writer.writeStart("dev" + std::to_string(t), moduleName(t, m));
                    writer.writeFinish("dev" + std::to_string(t), moduleName(t, m), m % 6);
                }
            });
    }
    for (std::thread& writer : writers)
    {
        writer.join();
    }

    std::istringstream lines(TemporaryDirectory::read(path()));
    std::string line;
    int count = 0;
    while (std::getline(lines, line))
    {
        ++count;
        // rfind with position 0 tests for a prefix. Together with the count of 4 * 12 * 2 = 96 it
        // shows that no line was split, merged or lost.
        EXPECT_TRUE(line.rfind("Start dev", 0) == 0 || line.rfind("Finish dev", 0) == 0) << line;
    }
    EXPECT_EQ(threads * modules * 2, count);
    LogCapture capture(4);
    const DownloadJournal journal(path());
    for (int t = 0; t < threads; ++t)
    {
        for (int m = 0; m < modules; ++m)
        {
            EXPECT_EQ(m % 6, journal.getDownloadResult("dev" + std::to_string(t), moduleName(t, m)));
        }
    }
    EXPECT_TRUE(capture->getMessages().empty());
}

} // namespace

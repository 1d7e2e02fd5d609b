/*
 * Runs ConsoleProgressTracker on an in-memory stream and compares the exact text it prints, both
 * as plain lines and as a redrawn terminal bar. The bar is drawn by a thread of the tracker while
 * the test goes on, so the stream buffer locks each access and the tests poll until the expected
 * text appears. Reporting 100 returns only after the bar's last line, and from then on the output
 * can be compared directly. A fake clock controls when the plain bar accepts a new value.
 */
#include "devices/local/ConsoleProgressTracker.h"

#include "platform/common/time/FakeClock.h"
#include "platform/testsupport/Eventually.h"

#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using orv::common::time::FakeClock;
using orv::velmora::system::swdownload::progress::ConsoleProgressTracker;

namespace
{

// Standard output as the tracker sees it, readable while the bar thread writes.
class SharedOutput : public std::streambuf
{
public:
    // The stream writes into this very object. It is declared last, so the mutex and the text
    // exist before it and outlive it.
    SharedOutput() : m_Stream(this) {}
    std::ostream& stream() { return m_Stream; }
    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Text;
    }
    // Splits a copy taken under the lock. An unfinished last line counts as a line, while a
    // closing newline adds no empty one: "a\nb" gives two lines, "a\n" gives one.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> result;
        std::istringstream in(text());
        for (std::string line; std::getline(in, line);)
        {
            result.push_back(line);
        }
        return result;
    }

protected:
    // The buffer has no put area, so single characters arrive here one by one and strings go to
    // xsputn(). The lock covers one call, so a reader may see a line that is only partly written.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Text += static_cast<char>(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Text.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex m_Mutex; // guards m_Text
    std::string m_Text;
    std::ostream m_Stream;
};

// The bar is 80 columns wide, and marks must not exceed 80 or the unsigned subtraction wraps. With
// a six-character percent text the result has 88 characters.
std::string bar(unsigned marks, const std::string& percent)
{
    return "<" + std::string(marks, '=') + std::string(80 - marks, '-') + ">" + percent;
}

TEST(ConsoleProgressTrackerTest, printsTheDownloadItsModulesErrorsAndEndAndAnswersAtOnce)
{
    SharedOutput out;
    ConsoleProgressTracker tracker(out.stream(), false);
    tracker.startDownload(5, true);
    tracker.startModuleUpdate("sdarsfirmware");
    // Result 2 is reported as OK and counted as succeeded, 3 as an error and counted as failed.
    tracker.finishModuleUpdate("sdarsfirmware", 2);
    tracker.startModuleUpdate("second");
    // If this counted, the module would be announced a second time and the number of started
    // modules would be 3.
    tracker.startModuleUpdate("second"); // started twice: ignored
    tracker.finishModuleUpdate("second", 3);
    tracker.finishModuleUpdate("never", 2); // not started: ignored
    // The error code is printed in decimal, 0x1234 as 4660. The final 600 appears nowhere in the
    // expected lines.
    EXPECT_EQ(8, tracker.showError("bad image", "sdars", "fw", 1, 0x1234, 7, 600));
    tracker.showError("first", "second", 2, 3, 4);
    tracker.requestBackDocumentation();
    tracker.requestRestart();
    tracker.finishDownload();
    EXPECT_FALSE(tracker.isAborted());
    EXPECT_FALSE(tracker.isCompletionDeferred());
    EXPECT_EQ(1, tracker.getSucceededModuleCount());
    EXPECT_EQ(1, tracker.getFailedModuleCount());
    // 5 modules less 1 succeeded and 1 failed; the ignored calls for "second" and "never" leave no
    // trace in the counts.
    EXPECT_EQ(3, tracker.getRemainingModuleCount());
    EXPECT_EQ("", tracker.getCurrentModule());
    const std::vector<std::string> expected = {
        "Start 'Software Download', update 5 modules.",
        "Start Update module sdarsfirmware(1/5)",
        "Modul sdarsfirmware:  update OK!",
        "Start Update module second(2/5)",
        "Modul second:  update Error!second: ",
        "Error on device:sdars module:fw desc.:bad image",
        "ErrorCode: 4660, ErrorCodeDetailed: 7",
        "Error:first, second",
        "ErrorCode: 3, ErrorCodeDetailed: 4",
        "please start BackDocumentation",
        "Try to restart the device.",
        "Software download completed",
    };
    EXPECT_EQ(expected, out.lines());

    // Resumes a download of 10 modules with 2 and 1 already finished: 3 count as started and 7
    // remain. The counts from the first download are replaced, not added to.
    tracker.startDownload(2, 1, 10, false);
    EXPECT_EQ(7, tracker.getRemainingModuleCount());
    EXPECT_EQ(3, tracker.getStartedModuleCount());
    // The device alone never begins a download: its total stays 0.
    ConsoleProgressTracker device(out.stream(), false);
    device.startModuleUpdate("sdarsfirmware");
    EXPECT_EQ("Start Update module sdarsfirmware(1/0)", out.lines().back());
}

TEST(ConsoleProgressTrackerTest, barTakesOneValueEveryTwoSecondsAndIsJoinedAtOneHundred)
{
    FakeClock clock;
    SharedOutput out;
    {
        ConsoleProgressTracker tracker(out.stream(), false);
        tracker.startModuleUpdate("fw");
        tracker.updateModuleProgress("fw", 0.0);
        // The bar thread must draw 0 before more values come, or a later one could take its place.
        ASSERT_TRUE(orv::test::eventually([&] { return out.lines().size() == 2; }));
        EXPECT_EQ(bar(0, "   0% "), out.lines()[1]);
        // The clock stands still, so none of these values is drawn.
        for (double value : {10.0, 20.0, 30.0})
        {
            tracker.updateModuleProgress("fw", value);
        }
        // After 1999 ms the value 35.0 is still held back; 2 ms more pass the two seconds and 42.3
        // gets through. Of 80 columns 42.3 percent is 33.84, drawn as 34 marks.
        clock.advance(1999);
        tracker.updateModuleProgress("fw", 35.0);
        clock.advance(2);
        tracker.updateModuleProgress("fw", 42.3);
        // The final value goes at once and the call returns after the bar's last line.
        tracker.updateModuleProgress("fw", 100.0);
        const std::vector<std::string> expected = {"Start Update module fw(1/0)", bar(0, "   0% "),
                                                   bar(34, "  42% "), bar(80, " 100% ")};
        EXPECT_EQ(expected, out.lines());
        // Later values are kept but nothing draws them.
        tracker.finishModuleUpdate("fw", 2);
        tracker.startModuleUpdate("again");
        tracker.updateModuleProgress("again", 50.0);
        tracker.updateModuleProgress("again", 100.0);
        EXPECT_EQ("Start Update module again(2/0)", out.lines().back());
    }
    // A tracker whose bar never reached 100 ends its thread when it goes.
    {
        ConsoleProgressTracker tracker(out.stream(), false);
        tracker.startModuleUpdate("stuck");
        // Rounds to a full bar and 100%, yet stays below 100, so the call does not join the thread
        // and that is left to the destructor.
        tracker.updateModuleProgress("stuck", 99.7);
        ASSERT_TRUE(orv::test::eventually([&] { return out.lines().back() == bar(80, " 100% "); }));
    }
    EXPECT_EQ(bar(80, " 100% "), out.lines().back());
}

TEST(ConsoleProgressTrackerTest, terminalBarIsOneRedrawnLineWithATurningHead)
{
    SharedOutput out;
    ConsoleProgressTracker tracker(out.stream(), true);
    tracker.startModuleUpdate("fw");
    // Marks where the bar output begins, so that the module's start line can be cut off below.
    const std::string start = out.text();
    tracker.updateModuleProgress("fw", 42.3);
    // The head turns on the redraws that follow the value.
    ASSERT_TRUE(orv::test::eventually(
        [&]
        {
            const std::string text = out.text();
            // The head follows the 34 marks. The first drawing has none, as the check of the
            // opening text below shows.
            return text.find("\r<" + std::string(34, '=') + "\\") != std::string::npos;
        }));
    tracker.updateModuleProgress("fw", 100.0);
    const std::string text = out.text().substr(start.size());
    // 89 characters are the carriage return and the 88 of the bar; the 90 at the end also include
    // the newline.
    EXPECT_EQ("\r<" + std::string(34, '=') + std::string(46, '-') + ">  42% ", text.substr(0, 89));
    EXPECT_EQ("\r" + bar(80, " 100% ") + "\n", text.substr(text.size() - 90));
    // The only newline is the final character, so each redraw stayed on the same terminal line.
    EXPECT_EQ(std::string::npos, text.substr(0, text.size() - 1).find('\n'));
}

} // namespace

// The progress of a run as a bar on a terminal and as plain lines otherwise.
#include "sim/unit/ProgressView.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

using orv::sim::unit::ProgressView;
using orv::sim::unit::UnitProgress;

namespace
{

// Returns all that was written to the stream, from its first byte, and leaves it open for the
// caller to close.
std::string written(std::FILE* pFile)
{
    // C allows a read after a write on one stream only once it is flushed or repositioned; the
    // rewind also brings the read back to the start.
    std::fflush(pFile);
    std::rewind(pFile);
    std::string text;
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pFile)) > 0)
    {
        // fread adds no terminating zero and the last block is usually shorter, so the count sets
        // the length.
        text.append(buffer, count);
    }
    return text;
}

UnitProgress progressOf(int modules, int succeeded, int failed, std::vector<std::string> active)
{
    UnitProgress progress;
    progress.modules = modules;
    progress.succeeded = succeeded;
    progress.failed = failed;
    progress.activeDevices = std::move(active);
    return progress;
}

TEST(ProgressViewTest, theBarCountsDoneModulesAndNamesTheRunningOnes)
{
    // With no modules there is nothing to divide by: the bar must stay empty.
    EXPECT_EQ("[..........] 0/0 modules", ProgressView::bar(UnitProgress(), 10));
    // Failed modules count as done: 3 + 1 of 8 is half, so 5 of 10 cells.
    EXPECT_EQ("[#####.....] 4/8 modules, 1 failed  running: cpuplus::maps dsp::application",
              ProgressView::bar(progressOf(8, 3, 1, {"cpuplus::maps", "dsp::application"}), 10));
    EXPECT_EQ("[##########] 8/8 modules", ProgressView::bar(progressOf(8, 8, 0, {}), 10));
    // Counts past the module count never draw past the bar.
    EXPECT_EQ("[##########] 9/8 modules", ProgressView::bar(progressOf(8, 9, 0, {}), 10));
}

TEST(ProgressViewTest, thePayloadBarCountsTheBytesWritten)
{
    // Cells round down: 1024 of 4096 MiB is 2.5 of 10 cells and draws 2.
    const uint64_t MiB = 1024 * 1024;
    const struct
    {
        // The total picks the unit for both numbers, so 0 written of 4096 MiB still reads in MiB.
        uint64_t written;
        uint64_t total;
        const char* bar;
    } cases[] = {
        {0, 4096 * MiB, "[..........] 0/4096 MiB of the payload written"},
        {1024 * MiB, 4096 * MiB, "[##........] 1024/4096 MiB of the payload written"},
        {4096 * MiB, 4096 * MiB, "[##########] 4096/4096 MiB of the payload written"},
        // Below a mebibyte in all, in kibibytes.
        {0, 256 * 1024, "[..........] 0/256 KiB of the payload written"},
        {256 * 1024, 256 * 1024, "[##########] 256/256 KiB of the payload written"},
        // Sizes whose bar would overflow 64 bits if multiplied first.
        {(1ULL << 62), (1ULL << 63), "[#####.....] 4398046511104/8796093022208 MiB of the payload written"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.bar, ProgressView::payloadBar(c.written, c.total, 10));
    }
}

TEST(ProgressViewTest, aTerminalRedrawsOneLineAndPlainOutputWritesALinePerChange)
{
    for (const bool terminal : {true, false})
    {
        SCOPED_TRACE(terminal);
        std::FILE* pFile = std::tmpfile();
        ASSERT_NE(nullptr, pFile);
        {
            // The inner scope ends the view before its stream is read and closed.
            ProgressView view(pFile, terminal);
            view.progress(progressOf(2, 0, 0, {"a"}));
            view.progress(progressOf(2, 0, 0, {"a"})); // unchanged: nothing more
            view.line("== a step");
            view.progress(progressOf(2, 2, 0, {}));
            view.finish();
        }
        const std::string text = written(pFile);
        std::fclose(pFile);
        if (terminal)
        {
            // Each "\r\033[K" returns to the line's start and clears it. The step's line thus
            // replaces the bar, which is drawn again below it; finish ends the last bar with a
            // newline.
            EXPECT_EQ("\r\033[K" + ProgressView::bar(progressOf(2, 0, 0, {"a"}), 30) + "\r\033[K== a step\n" +
                          ProgressView::bar(progressOf(2, 0, 0, {"a"}), 30) + "\r\033[K" +
                          ProgressView::bar(progressOf(2, 2, 0, {}), 30) + "\n",
                      text);
        }
        else
        {
            // Without a terminal nothing is erased or redrawn: the bar does not come again after
            // the step, and finish adds nothing.
            EXPECT_EQ("progress " + ProgressView::bar(progressOf(2, 0, 0, {"a"}), 30) +
                          "\n== a step\nprogress " + ProgressView::bar(progressOf(2, 2, 0, {}), 30) + "\n",
                      text);
        }
    }
}

} // namespace

/*
 * Checks the text and the number of records a Logger produces, with a LogCapture taking the
 * records in place of a real back-end. A record is built up by streaming and is emitted at a line
 * end or when the streaming object is destroyed, and a level that is off must cost no formatting.
 */
#include "platform/common/logging/Logger.h"

#include "platform/common/logging/CapturingLogBackEnd.h"

#include <gtest/gtest.h>

using namespace orv::common::logging;

namespace
{
// Counts how often it is formatted.
struct Probe
{
    int* m_pFormatted;
};
std::ostream& operator<<(std::ostream& stream, const Probe& probe)
{
    // The probe is const and often a temporary, so the count is kept outside it, behind the
    // pointer.
    ++*probe.m_pFormatted;
    return stream << "probe";
}
} // namespace

TEST(LoggerTest, NothingIsFormattedWhileTheLevelIsOff)
{
    LogCapture capture(4);
    Logger logger("orv.test.logger");
    int formatted = 0;
    logger << 3 << "below " << Probe{&formatted} << endLine;
    logger << LogLevel::TRACE << Probe{&formatted};
    EXPECT_EQ(0, formatted);
    EXPECT_TRUE(capture->getEvents().empty());
    // With no line end, the record is emitted when the statement ends. 42 and true join as "421",
    // and the 8-bit integers appear as numbers, not characters.
    logger << 4 << "at " << Probe{&formatted} << 42 << true << ' ' << uint8_t(7) << ' ' << int8_t(-2);
    EXPECT_EQ(1, formatted);
    ASSERT_EQ(1u, capture->getEvents().size());
    EXPECT_EQ("at probe421 7 -2", capture->getEvents()[0].m_Message);
    EXPECT_EQ(4u, capture->getEvents()[0].m_Level);
    EXPECT_EQ("orv.test.logger", capture->getEvents()[0].m_LoggerName);
}

TEST(LoggerTest, LineEndsEmitOneRecordEach)
{
    LogCapture capture;
    Logger logger("orv.test.logger");
    {
        ScopedLogger line = logger << 2;
        line << "first" << std::endl;
        line << "second" << endLine;
        // Has no line end of its own. Leaving the block destroys the line and emits it.
        line << "third";
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}), capture->getMessages());
}

TEST(LoggerTest, ARecordIsOneLineWhateverItsTextHolds)
{
    LogCapture capture;
    Logger logger("orv.test.logger");
    // A name that would forge a line of its own, and every other control character.
    logger << 3 << "found tar entry x\nTarGzProcessor: keep.txt put in place" << endLine;
    // The NUL is added as a one-character string, because inside a literal it would end the text
    // early.
    logger << 3 << "a\tb\rc" << std::string(1, '\0') << "\x1b[2J\x7f" << endLine;
    // A backslash and an n in a name are told apart from a line end.
    logger << 3 << "link x -> a\\nb and ü stay" << endLine;
    // Control characters become escapes and a backslash is doubled, while the bytes of ü pass
    // unchanged.
    EXPECT_EQ((std::vector<std::string>{"found tar entry x\\nTarGzProcessor: keep.txt put in place",
                                        "a\\tb\\rc\\x00\\x1b[2J\\x7f", "link x -> a\\\\nb and ü stay"}),
              capture->getMessages());
}

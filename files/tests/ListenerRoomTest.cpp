// A file written in place of its old file (a unit file, a folder's file, an archive's) on an ext4 of
// the test's own with room for it only where the old one goes, while a file-access listener
// (fanotify) of the partition runs: one whose queued events each keep their file, unopened, until
// read, and that reads them never during the copy or a millisecond late; and one that each open
// waits for, which allows it and only then closes its event's descriptor. None of them keeps the
// old file open for long, so every copy that fits brings the new file. Beside them, another
// program's write lease on the old file: that program holds it, so the copy keeps the old file, and
// asks in a way that never breaks the lease.
#include "files/tests/InPlaceTry.h"
#include "files/tests/ListenerHolders.h"
#include "files/tests/LoopPartition.h"

#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

using orv::test::InPlaceTry;
using orv::test::LeaseHolder;
using orv::test::Listening;
using orv::test::OpenListener;
using orv::test::Way;

namespace
{

struct ListenerRow
{
    Listening how;
    Way way;
};

std::string rowName(const ListenerRow& row)
{
    static const char* const LISTENERS[] = {"Unread", "ReadEveryMillisecond", "Permission"};
    return std::string(LISTENERS[static_cast<int>(row.how)]) + orv::test::nameOf(row.way);
}

std::string listenerName(const ::testing::TestParamInfo<ListenerRow>& info)
{
    return rowName(info.param);
}

void PrintTo(const ListenerRow& row, std::ostream* pOut)
{
    *pOut << rowName(row);
}

// Another program's lease on the old file, by one way.
struct LeaseRow
{
    Way way;
};

std::string leaseName(const ::testing::TestParamInfo<LeaseRow>& info)
{
    return orv::test::nameOf(info.param.way);
}

void PrintTo(const LeaseRow& row, std::ostream* pOut)
{
    *pOut << orv::test::nameOf(row.way);
}

// Copies a row makes: one where nothing reads; else enough that a listener that reads meets the
// copy's opens at many moments.
int triesOf(Listening how)
{
    return how == Listening::UNREAD ? 1 : 20;
}

class ListenerRoomTest : public ::testing::TestWithParam<ListenerRow>
{
};

class LeaseRoomTest : public ::testing::TestWithParam<LeaseRow>
{
};

} // namespace

// The listener runs from before the old file is written to after the target is read back, through
// every try; each try leaves room for the new file only in place of the old one.
TEST_P(ListenerRoomTest, EveryCopyThatFitsEndsAllNew)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    std::unique_ptr<OpenListener> pListener =
        OpenListener::start(GetParam().how, pTry->partition().root(), whyNot);
    if (!pListener)
    {
        GTEST_SKIP() << whyNot;
    }
    const int tries = triesOf(GetParam().how);
    int made = 0;
    int kept = 0;
    std::string firstKept;
    for (; made < tries && !::testing::Test::HasFailure(); ++made)
    {
        SCOPED_TRACE("try " + std::to_string(made));
        pTry->prepare(InPlaceTry::FREE);
        std::string log;
        const bool copied = pTry->copy(pTry->scratch(), log);
        pTry->expectAllOldOrAllNew(copied, log);
        kept += copied ? 0 : 1;
        firstKept = firstKept.empty() && !copied ? log + "\n" : firstKept;
    }
    const unsigned events = pListener->stop();
    EXPECT_EQ(0, kept) << kept << " of " << made
                       << " copies that fit brought no new file; the first said:" << firstKept;
    EXPECT_NE(0u, events) << "the listener took no event of the partition";
}

INSTANTIATE_TEST_SUITE_P(Rows, ListenerRoomTest,
                         ::testing::Values(ListenerRow{Listening::UNREAD, Way::UNIT_FILE},
                                           ListenerRow{Listening::UNREAD, Way::FOLDER},
                                           ListenerRow{Listening::UNREAD, Way::ARCHIVE},
                                           ListenerRow{Listening::EVERY_MILLISECOND, Way::UNIT_FILE},
                                           ListenerRow{Listening::EVERY_MILLISECOND, Way::FOLDER},
                                           ListenerRow{Listening::EVERY_MILLISECOND, Way::ARCHIVE},
                                           ListenerRow{Listening::PERMISSION, Way::UNIT_FILE},
                                           ListenerRow{Listening::PERMISSION, Way::FOLDER},
                                           ListenerRow{Listening::PERMISSION, Way::ARCHIVE}),
                         listenerName);

// The lease is let go before the target is read back: the test's own open would break it.
TEST_P(LeaseRoomTest, TheOldFileStaysAndTheLeaseIsNeverBroken)
{
    std::string whyNot;
    const std::unique_ptr<InPlaceTry> pTry = InPlaceTry::make(GetParam().way, whyNot);
    if (!pTry)
    {
        GTEST_SKIP() << whyNot;
    }
    pTry->prepare(InPlaceTry::FREE);
    LeaseHolder holder(pTry->target());
    whyNot = holder.hold();
    if (!whyNot.empty())
    {
        GTEST_SKIP() << whyNot;
    }
    std::string log;
    const bool copied = pTry->copy(pTry->scratch(), log);
    const unsigned breaks = holder.letGo();
    EXPECT_FALSE(copied) << "the new file came over the old one that another program holds" << log;
    EXPECT_EQ(0u, breaks) << "the program's lease on the old file was broken (" << breaks << " break signals)"
                          << log;
    EXPECT_NE(std::string::npos,
              log.find("Something holds " + pTry->target() + " (another program holds a lease on it)"))
        << "no line says that a lease holds the old file" << log;
    pTry->expectAllOldOrAllNew(copied, log);
}

INSTANTIATE_TEST_SUITE_P(Rows, LeaseRoomTest,
                         ::testing::Values(LeaseRow{Way::UNIT_FILE}, LeaseRow{Way::FOLDER},
                                           LeaseRow{Way::ARCHIVE}),
                         leaseName);

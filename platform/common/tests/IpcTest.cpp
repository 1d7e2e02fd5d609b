/*
 * Runs the ipc calls, and the dispatch classes built on them, against a peer in a forked child
 * process. The fixture starts a new peer for each of its tests and opens an object to it; the
 * first int of a request then selects how the peer behaves. A blocking call hands its reply
 * straight back, while transfers started asynchronously, armed semaphores and timers are collected
 * with ipc::wait() on the thread that started them. Tests about elapsed time install a FakeClock
 * first, let the waiting thread register with it, and only then advance it.
 */
#include "platform/common/ipc/Ipc.h"

#include "platform/common/dispatch/IEventConsumer.h"
#include "platform/common/dispatch/SemaphoreEvent.h"
#include "platform/common/dispatch/SerializedObjectReceiver.h"
#include "platform/common/dispatch/SerializedObjectTransmitter.h"
#include "platform/common/dispatch/TransmissionController.h"
#include "platform/common/ipc/ObjectServer.h"
#include "platform/common/ipc/RpcBuffer.h"
#include "platform/common/logging/CapturingLogBackEnd.h"
#include "platform/common/time/FakeClock.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orv::common;
using ipc::ObjectServer;
using ipc::RpcBuffer;
using ipc::Transfer;

namespace
{

const char* const PEER = "orv.test.peer";

// What the peer does with a request, by its first int.
enum Op : int32_t
{
    ECHO = 1,    // replies with the rest of the request
    SILENT = 2,  // never replies
    HOLD = 3,    // held until RELEASE
    RELEASE = 4, // replies "now", then the held request "held"
    BIG = 5,     // int n: replies n bytes 0, 1, 2, ...
    DIE = 6,     // the peer process ends at once
    NOTE = 7,    // one-way: int value added to the sum
    SUM = 8,     // replies the int sum of the notes
    GPIO = 0,    // int pin: replies the int pin * 10
};

// The stand-in peer of these tests, run in a child process.
void servePeer(ObjectServer& server, ObjectServer::Request& request, uint64_t& held, int32_t& sum)
{
    RpcBuffer in;
    in.init(static_cast<const void*>(request.m_Data.data()), static_cast<uint32_t>(request.m_Data.size()));
    // Reading the op first leaves the read position at the op's own arguments, which the cases
    // below depend on.
    const int32_t op = in.getInt();
    switch (op)
    {
    case ECHO:
        // What is left after the op goes back as raw bytes: a request of ECHO, 11, 22 is 12 bytes
        // long and yields an 8-byte reply.
        server.reply(request.m_ReplyId, in.getCurrentData(), in.getRemainingReadSize(), 0);
        break;
    case SILENT:
        break;
    case HOLD:
        // There is room for one id only. A second HOLD before RELEASE would overwrite the first,
        // whose sender would then get no reply.
        held = request.m_ReplyId;
        break;
    case RELEASE:
        // The releasing request is answered before the held one, so a reply to the older request
        // arrives behind the reply to the newer one.
        server.reply(request.m_ReplyId, "now", 3);
        server.reply(held, "held", 4);
        break;
    case BIG:
    {
        // The count must not be negative, since the cast would turn it into an enormous size.
        std::vector<uint8_t> bytes(static_cast<size_t>(in.getInt()));
        for (size_t i = 0; i < bytes.size(); ++i)
        {
            // The pattern repeats every 256 bytes: byte 255 holds 255 and byte 256 holds 0 again.
            bytes[i] = static_cast<uint8_t>(i);
        }
        server.reply(request.m_ReplyId, bytes.data(), bytes.size());
        break;
    }
    // _exit() runs no destructors or exit handlers, so the server gets no chance to answer or to
    // shut down in an orderly way.
    case DIE:
        ::_exit(0);
    // There is no reply, as the sender is not waiting for one. The sum outlives the request
    // because it belongs to the caller of this function.
    case NOTE:
        sum += in.getInt();
        break;
    case SUM:
    {
        RpcBuffer out;
        out.storeInt(sum);
        server.reply(request.m_ReplyId, out);
        break;
    }
    case GPIO:
    {
        RpcBuffer out;
        out.storeInt(in.getInt() * 10);
        server.reply(request.m_ReplyId, out);
        break;
    }
    // An unknown op is answered with an error, so a mistake in a test ends its call instead of
    // leaving it waiting as SILENT does.
    default:
        server.fail(request.m_ReplyId, EINVAL);
    }
}

// A child process serving a name until the test ends it (or it ends itself).
class PeerProcess
{
public:
    using Body = std::function<void(ObjectServer&, ObjectServer::Request&)>;

    // Returns only once the child has built its server. The child writes one byte to the pipe
    // after constructing the ObjectServer, and the parent blocks until it reads that byte, so the
    // name can be opened as soon as the constructor is done.
    PeerProcess(const char* name, Body body)
    {
        int ready[2];
        if (::pipe(ready) != 0)
        {
            throw std::runtime_error("pipe");
        }
        // A failed fork needs no branch of its own: with no child holding the write end, the read
        // below meets end of file and the constructor throws.
        m_Pid = ::fork();
        if (m_Pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(ready[0]);
            // No exception may leave this block, or the child would unwind into its copy of the
            // test runner and carry on running tests. It ends with _exit() instead, which closes
            // its end of the pipe.
            try
            {
                ObjectServer server(name, body);
                (void)!::write(ready[1], "r", 1);
                ::pause(); // until the test kills it
            }
            catch (...)
            {
            }
            ::_exit(3);
        }
        ::close(ready[1]);
        char byte = 0;
        // The parent must have closed its own write end before this read. Otherwise a child that
        // died without writing would never produce end of file, and the read would block for ever.
        const bool started = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (!started)
        {
            throw std::runtime_error("peer did not start");
        }
    }
    // SIGKILL also ends a child that sleeps in pause(), and waitpid() then reaps it. A peer that
    // already ended through DIE is handled the same way, because its process id stays reserved
    // until it is reaped.
    ~PeerProcess()
    {
        ::kill(m_Pid, SIGKILL);
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
    }

private:
    // The destructor runs only after a completed constructor, so it sees the id of a real child
    // there and not -1, which kill() would take to mean every process it may signal.
    pid_t m_Pid = -1;
};

class IpcTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The held id and the sum live inside the lambda, in the child's copy of memory. They
        // start at zero for each test, and what the peer does to them is visible to the test only
        // through replies.
        m_pPeer = std::make_unique<PeerProcess>(
            PEER, [held = uint64_t(0), sum = int32_t(0)](ObjectServer& s, ObjectServer::Request& r) mutable
            { servePeer(s, r, held, sum); });
        m_pObject = ipc::getNamedObject(PEER);
        ASSERT_NE(nullptr, m_pObject);
    }
    void TearDown() override { ipc::unlinkObject(m_pObject); }

    // A request of an op and ints, in its own buffer.
    struct Request
    {
        // The transfer is set up last, when the buffer's address and size are final. The tests
        // keep the whole object in scope until its exchange has ended.
        Request(int32_t op, std::vector<int32_t> values = {})
        {
            buffer.storeInt(op);
            for (int32_t value : values)
            {
                buffer.storeInt(value);
            }
            transfer.init(buffer.getData(), buffer.getSize());
        }
        RpcBuffer buffer;
        Transfer transfer;
    };

    // Declared before the peer, so it is destroyed after it: the peer process is gone before the
    // channel directory is.
    orv::qnx::testsupport::ScopedChannelDirectory m_Names;
    std::unique_ptr<PeerProcess> m_pPeer;
    ipc::Object* m_pObject = nullptr;
};

TEST_F(IpcTest, CallDeliversTheReplyAndAMissingNameGivesNull)
{
    EXPECT_EQ(nullptr, ipc::getNamedObject("orv.test.nobody"));

    Request request(ECHO, {11, 22});
    char bytes[16] = {};
    // The third argument is the cookie. It is the caller's own value, and the exchange must leave
    // it as it was.
    Transfer reply(bytes, sizeof bytes, 99);
    ASSERT_TRUE(ipc::call(m_pObject, request.transfer, reply, 5000));
    EXPECT_EQ(Transfer::STATUS_DONE, reply.m_Status);
    EXPECT_EQ(8u, reply.m_ByteCount);
    EXPECT_EQ(8u, reply.m_TotalSize);
    EXPECT_EQ(99u, reply.m_Cookie);
    RpcBuffer in;
    in.init(static_cast<const void*>(bytes), reply.m_ByteCount);
    EXPECT_EQ(11, in.getInt());
    EXPECT_EQ(22, in.getInt());
}

TEST_F(IpcTest, CallIntoRpcBuffersAndOneWaySendsArriveInOrder)
{
    // These calls pass RpcBuffers without any Transfer. The answer can be read from its start
    // straight after the call, with no init() by the caller.
    RpcBuffer gpio;
    gpio.storeInt(GPIO);
    gpio.storeInt(4);
    RpcBuffer answer;
    ASSERT_TRUE(ipc::call(m_pObject, gpio, answer));
    EXPECT_EQ(40, answer.getInt());

    // A send does not report whether the peer has handled it. The total comes out as 5 + 7 + 30 =
    // 42 only if all three notes are processed before the SUM request sent after them.
    for (int32_t value : {5, 7, 30})
    {
        RpcBuffer note;
        note.storeInt(NOTE);
        note.storeInt(value);
        EXPECT_TRUE(ipc::send(m_pObject, note));
    }
    RpcBuffer sum;
    sum.storeInt(SUM);
    RpcBuffer total;
    ASSERT_TRUE(ipc::call(m_pObject, sum, total));
    EXPECT_EQ(42, total.getInt());
}

TEST_F(IpcTest, CallWithoutReplyTimesOutOnTheClock)
{
    // The fake clock has to be in place before the call starts, so that the call's 3000 are
    // measured on it and not in real time.
    time::FakeClock fake;
    Request request(SILENT);
    Transfer reply;
    // Starts as true, the opposite of the expected result, so the check below proves that the call
    // really returned false.
    std::atomic<bool> answered{true};
    std::thread caller([&] { answered = ipc::call(m_pObject, request.transfer, reply, 3000); });
    // Advancing before the caller waits on the clock would move the time first and set the
    // deadline afterwards, 3000 further on, where nothing would reach it.
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(3000);
    caller.join();
    EXPECT_FALSE(answered);
    EXPECT_NE(Transfer::STATUS_DONE, reply.m_Status);
    EXPECT_EQ(Transfer::STATUS_TIMEOUT, reply.m_Status);

    // The connection goes on serving after a request that timed out.
    Request echo(ECHO, {1});
    char bytes[4];
    Transfer echoed(bytes, sizeof bytes);
    EXPECT_TRUE(ipc::call(m_pObject, echo.transfer, echoed));
}

TEST_F(IpcTest, HeldRequestCompletesOnTheStartingThreadAfterALaterCall)
{
    Request hold(HOLD);
    char heldBytes[8] = {};
    Transfer heldReply(heldBytes, sizeof heldBytes, 7);
    // sendAsync() returns while the peer still holds the request, so the transfer is pending and
    // its reply buffer has to stay alive until wait() hands it back.
    ASSERT_TRUE(ipc::sendAsync(m_pObject, hold.transfer, heldReply));
    EXPECT_EQ(Transfer::STATUS_PENDING, heldReply.m_Status);

    Request release(RELEASE);
    char nowBytes[8] = {};
    Transfer now(nowBytes, sizeof nowBytes);
    // This blocking call runs while the held exchange is open. It must pick out its own reply and
    // leave the other one to wait().
    ASSERT_TRUE(ipc::call(m_pObject, release.transfer, now, 5000));
    EXPECT_EQ("now", std::string(nowBytes, now.m_ByteCount));

    Transfer* pDone = ipc::wait();
    // Completion is reported as the address of the very Transfer passed to sendAsync(), which is
    // how a caller with several open exchanges tells them apart.
    ASSERT_EQ(&heldReply, pDone);
    EXPECT_EQ(Transfer::STATUS_DONE, heldReply.m_Status);
    EXPECT_EQ(7u, heldReply.m_Cookie);
    EXPECT_EQ("held", std::string(heldBytes, heldReply.m_ByteCount));
    // With 0 the wait does not block, and null means that nothing has completed. The "now" reply
    // went to call() and must not turn up here a second time.
    EXPECT_EQ(nullptr, ipc::wait(0));
}

TEST_F(IpcTest, ReplyLargerThanTheBufferIsCutWithItsTrueSize)
{
    struct Case
    {
        // The cases are a reply cut to 10 of 100 bytes, an exact fit of 65536, a large reply cut
        // to 32768 of 70000, and an empty reply into a buffer with room.
        int32_t m_Size;
        uint32_t m_Buffer;
    } cases[] = {{100, 10}, {65536, 65536}, {70000, 32768}, {0, 4}};
    for (const Case& c : cases)
    {
        Request request(BIG, {c.m_Size});
        // One byte more than the transfer is told about serves as a guard. In the two cut cases
        // the pattern byte that would land on it is 10 or 0, so an overrun would change the 0xEE.
        std::vector<uint8_t> bytes(c.m_Buffer + 1, 0xEE);
        Transfer reply(bytes.data(), c.m_Buffer);
        ASSERT_TRUE(ipc::call(m_pObject, request.transfer, reply, 5000)) << c.m_Size;
        const uint32_t expected = std::min<uint32_t>(c.m_Size, c.m_Buffer);
        EXPECT_EQ(expected, reply.m_ByteCount) << c.m_Size;
        EXPECT_EQ(static_cast<uint32_t>(c.m_Size), reply.m_TotalSize) << c.m_Size;
        // With an empty reply, expected - 1 would wrap round to the largest uint32_t and index far
        // outside the vector.
        if (expected > 0)
        {
            // The last byte copied shows that the data was cut at the end and not shifted: 9 for
            // 10 bytes, and 255 for both 32768 and 65536.
            EXPECT_EQ(static_cast<uint8_t>(expected - 1), bytes[expected - 1]) << c.m_Size;
        }
        EXPECT_EQ(0xEE, bytes[c.m_Buffer]) << "written past the buffer";
    }
}

TEST_F(IpcTest, PeerDyingMidCallFailsTheCallAndLaterOnes)
{
    Request hold(HOLD);
    Transfer heldReply;
    // This exchange is left open on purpose, so that the peer dies with one asynchronous and one
    // blocking exchange outstanding.
    ASSERT_TRUE(ipc::sendAsync(m_pObject, hold.transfer, heldReply));

    Request die(DIE);
    Transfer reply;
    EXPECT_FALSE(ipc::call(m_pObject, die.transfer, reply));
    EXPECT_EQ(Transfer::STATUS_FAILED, reply.m_Status);
    EXPECT_EQ(ESRCH, reply.m_Error);

    // The death of the peer completes the open asynchronous exchange too. It comes out of wait()
    // like a reply would, and only its status tells the difference.
    ASSERT_EQ(&heldReply, ipc::wait());
    EXPECT_EQ(Transfer::STATUS_FAILED, heldReply.m_Status);

    Request echo(ECHO);
    Transfer later;
    // The object stays usable as an argument after the peer is gone, and each further call fails
    // instead of waiting for a reply.
    EXPECT_FALSE(ipc::call(m_pObject, echo.transfer, later));
    EXPECT_EQ(Transfer::STATUS_FAILED, later.m_Status);
}

TEST_F(IpcTest, CancelledRequestNeverCompletes)
{
    Request silent(SILENT);
    Transfer reply;
    ASSERT_TRUE(ipc::sendAsync(m_pObject, silent.transfer, reply));
    EXPECT_TRUE(ipc::cancel(reply));
    EXPECT_EQ(Transfer::STATUS_CANCELLED, reply.m_Status);
    // The first cancel ended the exchange, so there is nothing left to cancel and the second
    // returns false.
    EXPECT_FALSE(ipc::cancel(reply));

    // The request transfer cancels its exchange as well.
    Request hold(HOLD);
    Transfer heldReply;
    ASSERT_TRUE(ipc::sendAsync(m_pObject, hold.transfer, heldReply));
    EXPECT_TRUE(ipc::cancel(hold.transfer));
    EXPECT_EQ(Transfer::STATUS_CANCELLED, heldReply.m_Status);
    EXPECT_FALSE(ipc::cancel(heldReply));
    // The peer's handler still keeps the held id and answers it on RELEASE, although the exchange
    // was cancelled on this side. Such a late reply must neither come out of wait() nor change the
    // cancelled status.
    Request release(RELEASE);
    char bytes[8];
    Transfer now(bytes, sizeof bytes);
    ASSERT_TRUE(ipc::call(m_pObject, release.transfer, now, 5000));
    EXPECT_EQ(nullptr, ipc::wait(0));
    EXPECT_EQ(Transfer::STATUS_CANCELLED, heldReply.m_Status);
}

TEST_F(IpcTest, SemaphoreArmedWithATransferWakesTheWaitBesideAReply)
{
    ipc::CountingSemaphore* pSemaphore = ipc::createCountingSemaphore(0);
    // This transfer carries no data, so it has no buffer. Its cookie 1 identifies it among the
    // completions further down.
    Transfer wake(nullptr, 0, 1);
    ASSERT_TRUE(ipc::armSemaphore(pSemaphore, wake));
    EXPECT_EQ(nullptr, ipc::wait(0));

    // The release comes from another thread, while the completion is collected on the thread that
    // armed the transfer.
    std::thread releaser([&] { ipc::releaseSemaphore(pSemaphore); });
    ASSERT_EQ(&wake, ipc::wait());
    releaser.join();
    EXPECT_EQ(Transfer::STATUS_DONE, wake.m_Status);
    EXPECT_EQ(1u, wake.m_Cookie);
    // Completing the transfer used up the release, so the count is back at 0 just as after a
    // successful take.
    EXPECT_EQ(0u, pSemaphore->getCount());

    // One release per arm: a second release waits for the next arm.
    ipc::releaseSemaphore(pSemaphore);
    EXPECT_EQ(nullptr, ipc::wait(0));
    Request echo(ECHO, {3});
    char bytes[4];
    Transfer reply(bytes, sizeof bytes, 2);
    ASSERT_TRUE(ipc::sendAsync(m_pObject, echo.transfer, reply));
    // The release made above is still counted, so arming now completes at once. Together with the
    // echo reply, two completions are due.
    ipc::armSemaphore(pSemaphore, wake);
    std::vector<uintptr_t> cookies;
    for (int i = 0; i < 2; ++i)
    {
        Transfer* pDone = ipc::wait();
        ASSERT_NE(nullptr, pDone);
        cookies.push_back(pDone->m_Cookie);
    }
    // The echo comes from another process, so either completion may arrive first. Sorting the
    // cookies makes the comparison independent of that.
    std::sort(cookies.begin(), cookies.end());
    EXPECT_EQ((std::vector<uintptr_t>{1, 2}), cookies);

    // Unlinking fails a transfer still armed on it.
    ipc::armSemaphore(pSemaphore, wake);
    // Both releases have been consumed by now, which is why the transfer armed just before is
    // still waiting when the semaphore goes away.
    ipc::unlinkObject(pSemaphore);
    ASSERT_EQ(&wake, ipc::wait());
    EXPECT_EQ(Transfer::STATUS_FAILED, wake.m_Status);
}

TEST_F(IpcTest, SemaphoreTakesAndEventsCountEveryRelease)
{
    time::FakeClock fake;
    ipc::CountingSemaphore* pSemaphore = ipc::createCountingSemaphore(2);
    // With 0 a take does not wait. The initial count of 2 covers two takes, and the third returns
    // false at once.
    EXPECT_TRUE(ipc::takeSemaphore(pSemaphore, 0));
    EXPECT_TRUE(ipc::takeSemaphore(pSemaphore, 0));
    EXPECT_FALSE(ipc::takeSemaphore(pSemaphore, 0));
    EXPECT_FALSE(ipc::takeSemaphore(m_pObject, 0)) << "not a semaphore";

    std::atomic<bool> taken{true};
    std::thread taker([&] { taken = ipc::takeSemaphore(pSemaphore, 1000); });
    ASSERT_TRUE(fake.waitForWaiters(1));
    fake.advance(1000);
    taker.join();
    EXPECT_FALSE(taken);

    struct Consumer : dispatch::IEventConsumer
    {
        void consumeEvent(uint32_t code) override { codes.push_back(code); }
        std::vector<uint32_t> codes;
    } consumer;
    {
        // The event lives in an inner block, so that it is cancelled and destroyed before the
        // semaphore it refers to is unlinked.
        dispatch::SemaphoreEvent event(*pSemaphore, 31, &consumer);
        event.start();
        ipc::releaseSemaphore(pSemaphore);
        // Two releases with no wait between them must give two events, not one merged event. Each
        // waitForTransmission(0) delivers one of them, and the third finds nothing.
        ipc::releaseSemaphore(pSemaphore);
        EXPECT_TRUE(dispatch::TransmissionController::waitForTransmission(0));
        EXPECT_TRUE(dispatch::TransmissionController::waitForTransmission(0));
        EXPECT_FALSE(dispatch::TransmissionController::waitForTransmission(0));
        EXPECT_EQ((std::vector<uint32_t>{31, 31}), consumer.codes);
        event.cancel();
    }
    ipc::unlinkObject(pSemaphore);
}

TEST_F(IpcTest, CyclicTimerWakesTheWaitOncePerPeriod)
{
    time::FakeClock fake;
    ipc::Timer* pTimer = ipc::createTimer();
    Transfer tick(nullptr, 0, 5);
    ASSERT_TRUE(ipc::setTimer(pTimer, tick, 100, true));
    for (int period = 0; period < 3; ++period)
    {
        // The timer thread has scheduled the next expiry once it waits for it.
        ASSERT_TRUE(fake.waitForWaiters(1));
        fake.advance(100);
        // The same transfer comes back every period without being set again, as the last argument
        // of setTimer() makes the timer cyclic.
        ASSERT_EQ(&tick, ipc::wait());
        EXPECT_EQ(Transfer::STATUS_DONE, tick.m_Status);
    }
    EXPECT_TRUE(ipc::stopTimer(pTimer));
    EXPECT_EQ(Transfer::STATUS_CANCELLED, tick.m_Status);
    // Ten periods pass after the stop, and none of them may produce another tick.
    fake.advance(1000);
    EXPECT_EQ(nullptr, ipc::wait(0));
    ipc::unlinkObject(pTimer);
}

// Objects of the serialized-object tests: one text each.
struct Note
{
    std::string m_Text;
};

class NoteSerializer : public dispatch::Serializer<Note>
{
public:
    void serialize(RpcBuffer& buffer, const Note& note) override
    {
        // This one text makes serialisation fail, which lets a test see what the transmitter does
        // with an object it cannot write.
        if (note.m_Text == "throw")
        {
            throw std::runtime_error("cannot serialise");
        }
        buffer.storeString(note.m_Text);
    }
    std::unique_ptr<Note> deserialize(RpcBuffer& buffer) override
    {
        return std::make_unique<Note>(Note{buffer.getString()});
    }
};

class NoteListener : public dispatch::EventListener<std::unique_ptr<Note>>
{
public:
    int onMessage(std::unique_ptr<Note>& pNote) override
    {
        // The text is recorded before the throw, so the test can tell that the object was
        // delivered and that later ones still arrive after a failing listener.
        m_Texts.push_back(pNote->m_Text);
        if (pNote->m_Text == "BAD")
        {
            throw std::runtime_error("listener fails");
        }
        return 0;
    }
    std::vector<std::string> m_Texts;
};

TEST(SerializedObjectTest, TransmitterAndReceiverMoveObjectsInOrder)
{
    orv::qnx::testsupport::ScopedChannelDirectory names;
    // The peer takes each object and hands it back upper-cased through a held receive.
    PeerProcess peer(PEER,
                     [held = std::vector<uint64_t>(), ready = std::vector<std::string>()](
                         ObjectServer& server, ObjectServer::Request& request) mutable
                     {
                         RpcBuffer in;
                         in.init(static_cast<const void*>(request.m_Data.data()),
                                 static_cast<uint32_t>(request.m_Data.size()));
                         if (in.getInt() == dispatch::serializedobject::OBJECT_MESSAGE)
                         {
                             std::string text = in.getString();
                             for (char& c : text)
                             {
                                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                             }
                             // The answer to "LONG" is 100 characters, too many for the 64-byte
                             // receive buffer.
                             ready.push_back(text == "LONG" ? std::string(100, 'x') : text);
                             // The empty reply completes the transmitter's request. The text
                             // itself travels back separately, as the reply to a receive request.
                             server.reply(request.m_ReplyId, nullptr, 0);
                         }
                         else
                         {
                             held.push_back(request.m_ReplyId);
                         }
                         // Texts and receive requests may arrive in either order, so whichever
                         // comes first waits here for the other. Pairing the oldest of each keeps
                         // the objects in the order they were sent.
                         while (!held.empty() && !ready.empty())
                         {
                             RpcBuffer out;
                             out.storeString(ready.front());
                             server.reply(held.front(), out);
                             held.erase(held.begin());
                             ready.erase(ready.begin());
                         }
                     });
    // Two objects are opened to the same name: one carries the receive requests that the peer
    // holds open, the other the objects being sent.
    ipc::Object* pReceive = ipc::getNamedObject(PEER);
    ipc::Object* pSend = ipc::getNamedObject(PEER);
    ASSERT_NE(nullptr, pReceive);
    ASSERT_NE(nullptr, pSend);

    NoteSerializer serializer;
    NoteListener listener;
    // The buffers, the serializer and the listener are declared outside the block below, so they
    // outlive the receiver and transmitter that use them.
    std::vector<char> receiveBuffer(64);
    std::vector<char> sendBuffer(32);
    orv::common::logging::LogCapture capture;
    {
        dispatch::SerializedObjectReceiver<Note> receiver(pReceive, serializer, receiveBuffer.data(), 64);
        dispatch::SerializedObjectTransmitter<Note> transmitter(pSend, serializer, sendBuffer.data(), 32);
        receiver.registerListener(&listener);
        // Dropped: one throws in the serializer, one does not fit the 32-byte buffer; the
        // peer's reply to "long" does not fit the receiver's 64 bytes.
        const std::vector<std::string> texts = {"one", "throw", "bad", std::string(40, 'y'), "long", "two"};
        // Everything is pushed before start(), so the transmitter begins with a full queue and has
        // to work through the failing objects in the middle of it.
        for (const std::string& text : texts)
        {
            transmitter.push(std::make_unique<Note>(Note{text}));
        }
        receiver.start();
        transmitter.start();
        // Three of the six texts can arrive. The loop counts texts rather than waits, since a wait
        // may also end for something that brings the listener no text.
        while (listener.m_Texts.size() < 3)
        {
            ASSERT_TRUE(dispatch::TransmissionController::waitForTransmission(20000));
        }
        EXPECT_EQ((std::vector<std::string>{"ONE", "BAD", "TWO"}), listener.m_Texts);
        EXPECT_TRUE(capture->contains("SerializedObjectReceiver: dropped an object of "));
        transmitter.push(std::make_unique<Note>(Note{"late"}));
        transmitter.stop();
        // Stopping leaves nothing queued, whether or not "late" had already been taken out for
        // sending.
        EXPECT_EQ(0u, transmitter.getQueue().size());
        receiver.cancel();
    }
    ipc::unlinkObject(pReceive);
    ipc::unlinkObject(pSend);
}

TEST(ConnectServerTest, PublishesNothing)
{
    EXPECT_TRUE(ipc::createConnectServer("qnx:root", 0));
    // A null name is accepted just as a real one is, and both calls report success.
    EXPECT_TRUE(ipc::createConnectServer(nullptr, 5555));
}

} // namespace

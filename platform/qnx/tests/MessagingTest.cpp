/*
 * Exercises the message layer end to end over real sockets: a MessageServer answers in a thread of
 * the test, or in a forked child, while the test calls it through name_open and the MsgSend
 * family. Where those calls show too little, a test goes to the MessageConnection behind the id or
 * to a raw client. The handlers run on the server's thread, so tests use promises to fix the order
 * between the two sides instead of sleeping. What a handler captures by reference is declared
 * before its ServerThread, whose destructor joins the thread before those variables go.
 */
#include "platform/qnx/ChannelDirectory.h"
#include "platform/qnx/MessageConnection.h"
#include "platform/qnx/MessageServer.h"
#include "platform/qnx/MessageWire.h"
#include "platform/qnx/Neutrino.h"
#include "platform/qnx/testsupport/RawChannelClient.h"
#include "platform/qnx/testsupport/ScopedChannelDirectory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace orv::qnx;

namespace
{

const char* const NAME = "orv.test.channel";

// A server in a thread of the test, answering through a handler.
class ServerThread
{
public:
    using Handler = std::function<void(MessageServer&, ReceivedMessage&)>;

    // The thread starts while the object is still being built. That works because m_Thread is
    // declared last: the server and the handler that loop() uses exist by then, so the member
    // order must stay.
    ServerThread(const std::string& name, Handler handler)
        : m_Server(name), m_Handler(std::move(handler)), m_Thread([this] { loop(); })
    {
    }
    ~ServerThread()
    {
        // Shutdown has to come before the join: loop() ends when receive returns false, and
        // joining first would wait for a thread still sitting in receive.
        m_Server.shutdown();
        m_Thread.join();
    }
    MessageServer& get() { return m_Server; }

private:
    void loop()
    {
        // One message object serves every round and the handlers run one after another, so a
        // handler that needs something later has to copy it, as the tests do with the reply id or
        // the whole message.
        ReceivedMessage message;
        while (m_Server.receive(message))
        {
            m_Handler(m_Server, message);
        }
    }

    MessageServer m_Server;
    Handler m_Handler;
    std::thread m_Thread;
};

std::string text(const ReceivedMessage& message)
{
    return std::string(message.m_Data.begin(), message.m_Data.end());
}

// Answers every request with its bytes reversed and status 7.
void reverser(MessageServer& server, ReceivedMessage& message)
{
    std::string reply(message.m_Data.rbegin(), message.m_Data.rend());
    server.reply(message.m_ReplyId, 7, reply.data(), reply.size());
}

// The sockets this process has open, by the kernel's names for them ("socket:[inode]").
std::set<std::string> socketsOpen()
{
    // Names are compared rather than descriptor numbers, because the number of a closed socket is
    // given to the next one opened, and a close followed by an open would look like no change.
    std::set<std::string> sockets;
    DIR* pFds = ::opendir("/proc/self/fd");
    if (pFds == nullptr)
    {
        ADD_FAILURE() << "cannot list /proc/self/fd";
        return sockets;
    }
    while (const dirent* pEntry = ::readdir(pFds))
    {
        // readlinkat writes no terminator. The zero fill and the byte held back in the size keep
        // target a valid C string for the insert below.
        char target[64] = {};
        const ssize_t length = ::readlinkat(::dirfd(pFds), pEntry->d_name, target, sizeof target - 1);
        // Entries that are no links, such as "..", fail with -1 and drop out here. rfind with
        // position 0 can match just at the start, so it tests for the prefix and passes over pipes
        // and files.
        if (length > 0 && std::string(target, static_cast<size_t>(length)).rfind("socket:", 0) == 0)
        {
            sockets.insert(target);
        }
    }
    ::closedir(pFds);
    return sockets;
}

// A fresh fixture is made for each test, and its channel directory outlives the servers and
// connections that are local to the test body.
class MessagingTest : public ::testing::Test
{
protected:
    testsupport::ScopedChannelDirectory m_Names;
};

// Two kinds of failure are told apart: a well-formed name without a server gives ENOENT, a name
// that can't be a single file name in the directory gives EINVAL.
TEST_F(MessagingTest, OpeningANameNobodyServesFails)
{
    struct Case
    {
        const char* m_Name;
        int m_Errno;
    } cases[] = {{"orv.nobody", ENOENT}, {"a/b", EINVAL}, {"..", EINVAL}, {"", EINVAL}};
    for (const Case& c : cases)
    {
        // Cleared each round, so an errno left by the case before can't satisfy the check.
        errno = 0;
        EXPECT_EQ(-1, name_open(c.m_Name, 0)) << c.m_Name;
        EXPECT_EQ(c.m_Errno, errno) << c.m_Name;
    }
    // Ids are handed out from 1 upwards, far from reaching this one here. Both calls fail at the
    // lookup, without touching a socket.
    EXPECT_EQ(-1, name_close(12345));
    EXPECT_EQ(-1, MsgSend(12345, "x", 1, nullptr, 0));
    EXPECT_EQ(EBADF, errno);
}

TEST_F(MessagingTest, CallCarriesRequestAndReplyInParts)
{
    ServerThread server(NAME, reverser);
    const int coid = name_open(NAME, NAME_FLAG_ATTACH_GLOBAL);
    ASSERT_GE(coid, 0);

    // The reply carries no terminator; the zeros behind its three bytes end the string for
    // EXPECT_STREQ.
    char reply[8] = {};
    EXPECT_EQ(7, MsgSend(coid, "abc", 3, reply, sizeof reply));
    EXPECT_STREQ("cba", reply);

    iov_t send[2];
    SETIOV(&send[0], "head", 4);
    SETIOV(&send[1], "tail", 4);
    char first[3] = {};
    char second[5] = {};
    iov_t receive[2];
    SETIOV(&receive[0], first, sizeof first);
    SETIOV(&receive[1], second, sizeof second);
    // The server sees one message, "headtail", and returns "liatdaeh". The reply parts of 3 and 5
    // bytes split it into "lia" and "tdaeh", at a different place than the request was split.
    EXPECT_EQ(7, MsgSendv(coid, send, 2, receive, 2));
    EXPECT_EQ("lia", std::string(first, 3));
    EXPECT_EQ("tdaeh", std::string(second, 5));
    EXPECT_EQ(0, name_close(coid));
}

TEST_F(MessagingTest, ReplyLongerThanTheBufferIsCutAndItsTrueSizeTold)
{
    const std::string longReply(100, 'r');
    ServerThread server(NAME, [&](MessageServer& s, ReceivedMessage& m)
                        { s.reply(m.m_ReplyId, 0, longReply.data(), longReply.size()); });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);

    char reply[12];
    // The call is told of 10 of the 12 bytes, so the two dashes at the end show that nothing is
    // written past the stated capacity.
    std::memset(reply, '-', sizeof reply);
    EXPECT_EQ(0, MsgSend(coid, "q", 1, reply, 10));
    EXPECT_EQ(std::string(10, 'r') + "--", std::string(reply, sizeof reply));

    // MsgSend returns just the status, so the true size has to be read from the Reply an
    // asynchronous request gets. After the handler the test looks at its numbers alone, not at the
    // bytes it points to.
    std::promise<MessageConnection::Reply> seen;
    const char request = 'q';
    iov_t part;
    SETIOV(&part, &request, 1);
    ASSERT_NE(0u, getConnection(coid)->start(&part, 1, 10,
                                             [&](const MessageConnection::Reply& r) { seen.set_value(r); }));
    const MessageConnection::Reply result = seen.get_future().get();
    EXPECT_EQ(0, result.m_Error);
    EXPECT_EQ(10u, result.m_Size);
    EXPECT_EQ(100u, result.m_TotalSize);
    name_close(coid);
}

// Replies are matched to requests by id and not by order: "next" is answered with status 2 before
// the held request gets its status 1.
TEST_F(MessagingTest, HeldRequestIsAnsweredAfterALaterOneOnTheSameConnection)
{
    std::promise<void> holding;
    // Written and read by the handler alone, thus on the server's one thread, so it needs no lock.
    uint64_t held = 0;
    ServerThread server(NAME,
                        [&](MessageServer& s, ReceivedMessage& m)
                        {
                            if (text(m) == "hold")
                            {
                                held = m.m_ReplyId;
                                holding.set_value();
                                return;
                            }
                            s.reply(m.m_ReplyId, 2, "now!", 4);
                            s.reply(held, 1, "late", 4);
                        });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);

    char heldReply[4] = {};
    auto first =
        std::async(std::launch::async, [&] { return MsgSend(coid, "hold", 4, heldReply, sizeof heldReply); });
    // Without this wait "next" could reach the server first, and the handler would answer a held
    // id that is still 0.
    holding.get_future().wait();
    char reply[4] = {};
    EXPECT_EQ(2, MsgSend(coid, "next", 4, reply, sizeof reply));
    EXPECT_EQ("now!", std::string(reply, 4));
    EXPECT_EQ(1, first.get());
    EXPECT_EQ("late", std::string(heldReply, 4));
    name_close(coid);
}

// An error number and a status travel separately. An error comes back as -EINTR from the _r call
// and as -1 with errno from the other; a status of -7 comes back as -7 from both.
TEST_F(MessagingTest, ServerErrorsAndNegativeStatusesReachTheCaller)
{
    ServerThread server(NAME,
                        [](MessageServer& s, ReceivedMessage& m)
                        {
                            const std::string what = text(m);
                            if (what == "eintr")
                            {
                                s.replyError(m.m_ReplyId, EINTR);
                            }
                            else if (what == "enomem")
                            {
                                s.replyError(m.m_ReplyId, ENOMEM);
                            }
                            else
                            {
                                s.reply(m.m_ReplyId, -7);
                            }
                        });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    struct Case
    {
        std::string m_Request;
        long m_ResultR;
        long m_Result;
        int m_Errno;
    } cases[] = {{"eintr", -EINTR, -1, EINTR}, {"enomem", -ENOMEM, -1, ENOMEM}, {"negative", -7, -7, 0}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.m_ResultR, MsgSend_r(coid, c.m_Request.data(), c.m_Request.size(), nullptr, 0))
            << c.m_Request;
        // The "negative" case expects errno to stay 0, which shows that a negative status isn't
        // taken for an error.
        errno = 0;
        EXPECT_EQ(c.m_Result, MsgSend(coid, c.m_Request.data(), c.m_Request.size(), nullptr, 0))
            << c.m_Request;
        EXPECT_EQ(c.m_Errno, errno) << c.m_Request;
    }
    name_close(coid);
}

TEST_F(MessagingTest, LargeMessagesPassBothWays)
{
    ServerThread server(NAME, reverser);
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    // A packet holds 65520 payload bytes, so these sizes take several: 65536 is cut into 65520 +
    // 16, 65537 into 65520 + 17, 200000 into three full pieces and 3440, and MAX_MESSAGE into 256
    // full pieces and 8192.
    for (size_t size : {size_t(64 * 1024), size_t(64 * 1024 + 1), size_t(200 * 1000), wire::MAX_MESSAGE})
    {
        std::vector<char> request(size);
        for (size_t i = 0; i < size; ++i)
        {
            // i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each run against the
            // one before (byte 0 is 0, byte 256 is 1), so pieces joined in the wrong order don't
            // compare equal.
            request[i] = static_cast<char>(i * 7 + i / 256);
        }
        std::vector<char> reply(size);
        ASSERT_EQ(7, MsgSend(coid, request.data(), size, reply.data(), size)) << size;
        EXPECT_TRUE(std::equal(request.rbegin(), request.rend(), reply.begin())) << size;
    }
    name_close(coid);
}

// The limit is tried in both directions, one byte above it: first with the request, then with the
// reply. The last call on the same id shows that neither ended the connection.
TEST_F(MessagingTest, MessageOverTheLimitFailsItsCallAndTheConnectionGoesOn)
{
    const std::vector<char> tooLong(wire::MAX_MESSAGE + 1, 'r');
    ServerThread server(NAME,
                        [&](MessageServer& s, ReceivedMessage& m)
                        {
                            if (m.m_Data == std::vector<uint8_t>{'L'})
                            {
                                // The refused reply must not leave the caller waiting: the handler
                                // sends nothing else, yet the call below is expected to end with
                                // EMSGSIZE.
                                EXPECT_FALSE(s.reply(m.m_ReplyId, 0, tooLong.data(), tooLong.size()));
                                return;
                            }
                            reverser(s, m);
                        });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    char reply[4] = {};
    EXPECT_EQ(-EMSGSIZE, MsgSend_r(coid, tooLong.data(), tooLong.size(), nullptr, 0));
    // As large as the reply itself, so that the message limit decides and not the cut to the
    // caller's capacity.
    std::vector<char> room(tooLong.size());
    EXPECT_EQ(-EMSGSIZE, MsgSend_r(coid, "L", 1, room.data(), room.size()));
    EXPECT_EQ(7, MsgSend(coid, "ab", 2, reply, sizeof reply));
    EXPECT_STREQ("ba", reply);
    name_close(coid);
}

// A client that sends requests and never reads a reply: the server goes on serving others
// and drops it once too much waits for it.
TEST_F(MessagingTest, ClientThatNeverReadsIsDroppedWithoutStallingOthers)
{
    ServerThread server(NAME, reverser);
    testsupport::RawChannelClient raw(NAME);
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);

    // Each request fills one packet exactly, and so does its reversed reply, which makes the
    // unread bytes grow quickly.
    const std::vector<char> request(wire::MAX_PIECE);
    // Bounds the loop at four times the queue limit in bytes. Replies that the socket buffers take
    // in come on top of what the server queues, so the drop isn't expected right at the limit.
    const size_t enough = 4 * MessageServer::MAX_QUEUED_BYTES / request.size();
    size_t sent = 0;
    for (; sent < enough && raw.sendRequest(request.data(), request.size(), wire::MAX_PIECE); ++sent)
    {
        // A second client calls before the first request and after every 256 more; a server stuck
        // on the full connection would not answer it.
        if (sent % 256 == 0)
        {
            char reply[4] = {};
            ASSERT_EQ(7, MsgSend(coid, "xyz", 3, reply, sizeof reply)) << "after " << sent << " requests";
        }
    }
    // Ending below the bound means that a send failed, which is how the raw client notices that it
    // was dropped.
    EXPECT_LT(sent, enough) << "the client that never reads was never dropped";
    char reply[4] = {};
    EXPECT_EQ(7, MsgSend(coid, "xyz", 3, reply, sizeof reply));
    name_close(coid);
}

// Every calling thread reads its reply on a socket of its own; threads that end must not
// leave theirs open.
TEST_F(MessagingTest, CallsFromManyThreadsGetTheirOwnRepliesAndLeaveFewSockets)
{
    ServerThread server(NAME, reverser);
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    std::vector<std::thread> callers;
    std::atomic<int> wrong{0};
    // Each request names its thread and round, such as "3:12", so a reply delivered to the wrong
    // caller is seen as a mismatch. The threads count errors in an atomic, which is checked after
    // the joins.
    for (int t = 0; t < 16; ++t)
    {
        callers.emplace_back(
            [coid, t, &wrong]
            {
                for (int i = 0; i < 20; ++i)
                {
                    const std::string request = std::to_string(t) + ":" + std::to_string(i);
                    char reply[16] = {};
                    if (MsgSend(coid, request.data(), request.size(), reply, sizeof reply) != 7 ||
                        std::string(request.rbegin(), request.rend()) != reply)
                    {
                        ++wrong;
                    }
                }
            });
    }
    for (std::thread& caller : callers)
    {
        caller.join();
    }
    EXPECT_EQ(0, wrong.load());
    // Read after all callers have ended: their sockets may be kept for reuse, but no more than the
    // idle limit.
    EXPECT_LE(getConnection(coid)->getCallSocketCount(), MessageConnection::MAX_IDLE_LANES);
    name_close(coid);
}

// More threads than the idle sockets kept have called once and wait; a thread that keeps calling
// keeps its own socket meanwhile: no call of it opens one anew (the socket idle longest goes).
TEST_F(MessagingTest, AThreadThatKeepsCallingKeepsItsSocketWhileOthersWait)
{
    ServerThread server(NAME, reverser);
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    const auto call = [coid](const std::string& request)
    {
        char reply[16] = {};
        return MsgSend(coid, request.data(), request.size(), reply, sizeof reply) == 7 &&
               std::string(request.rbegin(), request.rend()) == reply;
    };
    std::promise<void> release;
    // Every waiting thread holds its own copy of the shared future, so a single set_value lets
    // them all go.
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> wrong{0};
    // Two more than the idle limit, so that the sockets of the waiting threads alone exceed what
    // is kept.
    const size_t others = MessageConnection::MAX_IDLE_LANES + 2;
    std::vector<std::promise<void>> called(others);
    std::vector<std::thread> waiting;
    // Lets them go and joins them, also where an assertion below ends the test early.
    struct Release
    {
        std::promise<void>& m_Release;
        std::vector<std::thread>& m_Threads;
        bool m_Done = false;
        void now()
        {
            // Runs twice when the test gets to its end, once by name and once from the destructor.
            // A second set_value would throw, and a second join is avoided by the joinable check.
            if (!m_Done)
            {
                m_Done = true;
                m_Release.set_value();
            }
            for (std::thread& thread : m_Threads)
            {
                if (thread.joinable())
                {
                    thread.join();
                }
            }
        }
        // Destroying a std::thread that is still joinable terminates the process. This object is
        // declared after the threads and what they use, so it is destroyed first and joins them in
        // time.
        ~Release() { now(); }
    } releasing{release, waiting};
    for (size_t t = 0; t < others; ++t)
    {
        waiting.emplace_back(
            [&call, &called, &wrong, released, t]
            {
                wrong += call("once " + std::to_string(t)) ? 0 : 1;
                // Set after the call, so that once all of these are ready each waiting thread has
                // used its socket and the snapshots below don't catch one being opened.
                called[t].set_value();
                released.wait();
            });
    }
    for (std::promise<void>& once : called)
    {
        ASSERT_EQ(std::future_status::ready, once.get_future().wait_for(std::chrono::seconds(10)));
    }

    // The other threads are idle from here on, so sockets that appear between the two snapshots
    // belong to the call in between. The server runs in this process, which is why its ends are
    // listed too.
    const std::set<std::string> beforeFirst = socketsOpen();
    ASSERT_TRUE(call("first"));
    const std::set<std::string> afterFirst = socketsOpen();
    std::vector<std::string> itsOwn; // its socket, and the server's end of it
    std::set_difference(afterFirst.begin(), afterFirst.end(), beforeFirst.begin(), beforeFirst.end(),
                        std::back_inserter(itsOwn));
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE(call("again " + std::to_string(i)));
    }
    const std::set<std::string> after = socketsOpen();
    // With an empty list the loop below would check nothing and pass.
    EXPECT_FALSE(itsOwn.empty()) << "the first call left no socket open";
    for (const std::string& socket : itsOwn)
    {
        EXPECT_EQ(1u, after.count(socket)) << socket << ", opened by the first call, was closed";
    }
    // Sockets of the lanes that went may still close meanwhile; none may open.
    std::vector<std::string> opened;
    std::set_difference(after.begin(), after.end(), afterFirst.begin(), afterFirst.end(),
                        std::back_inserter(opened));
    EXPECT_TRUE(opened.empty()) << opened.size() << " sockets opened by 20 calls of one thread";
    EXPECT_LE(getConnection(coid)->getCallSocketCount(), MessageConnection::MAX_IDLE_LANES);

    // Joins the waiting threads, so that their last additions to wrong are in before it is read.
    releasing.now();
    EXPECT_EQ(0, wrong.load());
    name_close(coid);
}

TEST_F(MessagingTest, OneWayMessageArrivesWithoutAReply)
{
    std::promise<ReceivedMessage> got;
    // Copies the whole message, since the server's loop reuses its object for the next receive.
    ServerThread server(NAME, [&](MessageServer&, ReceivedMessage& m) { got.set_value(m); });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    iov_t part;
    SETIOV(&part, "pin", 3);
    ASSERT_TRUE(getConnection(coid)->sendOneWay(&part, 1));
    const ReceivedMessage message = got.get_future().get();
    EXPECT_FALSE(message.expectsReply());
    EXPECT_EQ("pin", text(message));
    EXPECT_EQ(::getpid(), message.m_SenderPid);
    // There is no caller to answer, so a reply to a one-way message is refused.
    EXPECT_FALSE(server.get().reply(message.m_ReplyId, 0));
    name_close(coid);
}

TEST_F(MessagingTest, ClosingTheConnectionEndsAWaitingCall)
{
    std::promise<void> holding;
    ServerThread server(NAME, [&](MessageServer&, ReceivedMessage&) { holding.set_value(); });
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    auto call = std::async(std::launch::async, [&] { return MsgSend_r(coid, "x", 1, nullptr, 0); });
    // The request has to be with the server before the close. Otherwise the call might find its id
    // already gone and return the same EBADF without ever having waited.
    holding.get_future().wait();
    EXPECT_EQ(0, name_close(coid));
    EXPECT_EQ(-EBADF, call.get());
    // This EBADF comes from the lookup, as name_close has removed the id; the one above came from
    // the call that was waiting.
    EXPECT_EQ(-EBADF, MsgSend_r(coid, "x", 1, nullptr, 0));
}

// The server has to be a process of its own here, so that its end closes the sockets from outside.
// The pipe tells the parent when the name can be opened.
TEST_F(MessagingTest, ServerProcessEndingMidCallFailsTheCall)
{
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        int code = 1;
        {
            // The inner scope destroys the server before _exit, which runs no destructors and also
            // keeps the child out of the rest of the test run.
            MessageServer server(NAME);
            (void)!::write(ready[1], "r", 1);
            ReceivedMessage message;
            // Takes the request and ends without answering.
            code = server.receive(message, 10000) ? 0 : 2;
        }
        ::_exit(code);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own writing end, so a child that dies before writing gives an end
    // of file here and fails the assertion instead of blocking it.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::close(ready[0]);

    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    char reply[4];
    errno = 0;
    // The first call loses its server while waiting, the second is made on a connection whose
    // server has already gone; both are expected to report ESRCH.
    EXPECT_EQ(-1, MsgSend(coid, "x", 1, reply, sizeof reply));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-ESRCH, MsgSend_r(coid, "x", 1, reply, sizeof reply));
    int status = 0;
    // Exit code 0 confirms that the child did receive the request, 2 that it gave up. Waiting for
    // its end also makes sure that the server is gone before the name is opened again.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    name_close(coid);
    // Its socket file is gone or stale: nobody serves the name now.
    EXPECT_EQ(-1, name_open(NAME, 0));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(MessagingTest, ChannelDirectoryIsPrivateAndANameIsServedOnce)
{
    {
        MessageServer server(NAME);
        struct stat info = {};
        ASSERT_EQ(0, ::stat(m_Names.getPath().c_str(), &info));
        // The mask drops the file type and keeps the permission, set-id and sticky bits, so any
        // extra bit fails the comparison.
        EXPECT_EQ(0700u, info.st_mode & 07777);
        EXPECT_EQ(m_Names.getPath() + "/" + NAME, server.getPath());
        try
        {
            // The first server is still alive in this scope. It ends with the scope, which frees
            // the name for the second half of the test.
            MessageServer second(NAME);
            ADD_FAILURE() << "a served name was taken twice";
        }
        catch (const std::system_error& e)
        {
            EXPECT_EQ(EADDRINUSE, e.code().value());
        }
    }
    // A socket file left behind by a server that ended is taken over.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string path = ChannelDirectory::socketPath(NAME);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // bind creates the socket file and close doesn't remove it, which leaves a file at the path
    // that no process listens on.
    ASSERT_EQ(0, ::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ::close(stale);
    // Loosened on purpose while no server runs: the 0700 checked below can then come from nothing
    // but the start of the next server.
    ASSERT_EQ(0, ::chmod(m_Names.getPath().c_str(), 0755));
    ServerThread server(NAME, reverser);
    struct stat info = {};
    ASSERT_EQ(0, ::stat(m_Names.getPath().c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 07777);
    const int coid = name_open(NAME, 0);
    ASSERT_GE(coid, 0);
    char reply[2] = {};
    EXPECT_EQ(7, MsgSend(coid, "ok", 2, reply, 2));
    name_close(coid);
}

} // namespace

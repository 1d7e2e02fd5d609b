// karvex-busclient: a small bus client for the demo and the end-to-end tests.
// What it does and every switch: HELP below (karvex-busclient --help).
#include "bus/CommunicationClient.h"
#include "bus/OrvEventSerializer.h"
#include "bus/event/OrvTemplateEvent.h"
#include "platform/common/time/Clock.h"
#include "sim/standin/EventIdReceiver.h"
#include "sim/standin/StandInMain.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>

using namespace orv::communication;
using TextEvent = event::OrvTemplateEvent1<std::string>;
using orv::common::time::Clock;
using orv::sim::standin::EventIdReceiver;

namespace
{
// What --help prints.
const char* const HELP = R"(A small bus client for the demo and the end-to-end tests.

  karvex-busclient URL NAME answer QUESTION_ID ANSWER_ID [COUNT]
      answers COUNT (default 1) text events QUESTION_ID with ANSWER_ID, then ends
  karvex-busclient URL NAME ask QUESTION_ID ANSWER_ID TEXT
      sends TEXT as QUESTION_ID and ends once the answer came (exit 1 after 10 s)

Ids are numbers in C notation (0x...). Each client first sends its own id to itself:
when that comes back, the manager has its subscription, and an answering client prints
"NAME ready". Text events carry one string field.
)";

const char* const SELF_CHECK = "self-check";

// Collects the text events of one id for run() to wait on. receive() changes the fields under
// m_Mutex and wakes the waiters. Texts are only appended, so an index stays valid once waitTexts()
// has covered it.
class TextReceiver
{
public:
    // m_Receiver is built last as well, so the mutex, the flag and the vector its callback touches
    // exist before an event can arrive.
    TextReceiver(CommunicationClient& client, OrvEventSerializer& serializer, uint32_t id)
        : m_Client(client), m_Id(id),
          m_Receiver(client, serializer, id, [this](const TextEvent& event) { receive(event); })
    {
    }

    void receive(const TextEvent& event)
    {
        const std::string text = event.getData1();
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The probe only sets the flag and is not stored, so it never shifts the indexes that
        // text() uses.
        if (text == SELF_CHECK)
        {
            m_Checked = true;
        }
        else
        {
            m_Texts.push_back(text);
        }
        m_Changed.notify_all();
    }

    // Sends the self-check and waits up to 10 s for it: everything sent before has then
    // passed the manager.
    bool roundTrip()
    {
        {
            // Cleared before the send, since the event may come back before send() returns.
            // Without the reset a second call would succeed at once on the flag left by the first.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Checked = false;
        }
        event::OrvEventPtr event(new TextEvent(m_Id, SELF_CHECK));
        return m_Client.send(event) && waitFor([this] { return m_Checked; });
    }
    // Waits up to 10 s for more texts than seen.
    bool waitTexts(size_t count)
    {
        return waitFor([this, count] { return m_Texts.size() >= count; });
    }
    // Returns a copy made under the lock, because a later push_back may move the strings. The
    // index is not checked: waitTexts(index + 1) must have returned true first.
    std::string text(size_t index)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Texts[index];
    }

private:
    // The predicate reads guarded fields, so the lock is taken before the wait starts. The
    // deadline is worked out once per call, so wake-ups for other events do not extend it.
    template <class Pred> bool waitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return Clock::waitUntil(m_Changed, lock, Clock::deadlineAfter(10000), pred);
    }

    CommunicationClient& m_Client;
    const uint32_t m_Id;
    std::mutex m_Mutex; // guards m_Checked and m_Texts
    std::condition_variable m_Changed;
    bool m_Checked = false;
    std::vector<std::string> m_Texts;
    // Last, so that it unsubscribes before the fields above go.
    EventIdReceiver<TextEvent> m_Receiver;
};

bool sendText(CommunicationClient& client, uint32_t id, const std::string& text)
{
    event::OrvEventPtr event(new TextEvent(id, text));
    return client.send(event);
}

int usage()
{
    std::fprintf(stderr, "usage: karvex-busclient URL NAME answer QUESTION_ID ANSWER_ID [COUNT]\n"
                         "       karvex-busclient URL NAME ask QUESTION_ID ANSWER_ID TEXT\n");
    return 2;
}

int run(int argc, char** argv)
{
    // argc counts the program name, so 6 covers URL, NAME, the mode and both ids; ask needs 7 for
    // its TEXT.
    if (argc < 6)
    {
        return usage();
    }
    const std::string url = argv[1];
    const std::string name = argv[2];
    const std::string mode = argv[3];
    long long questionNumber = 0;
    long long answerNumber = 0;
    long long countNumber = 1;
    const bool asking = mode == "ask";
    if ((!asking && mode != "answer") || (asking && argc < 7) ||
        !orv::sim::standin::tryParseNumberIn(argv[4], 0, UINT32_MAX, questionNumber) ||
        !orv::sim::standin::tryParseNumberIn(argv[5], 0, UINT32_MAX, answerNumber) ||
        (!asking && argc > 6 && !orv::sim::standin::tryParseNumberIn(argv[6], 0, INT32_MAX, countNumber, 10)))
    {
        return usage();
    }
    const uint32_t question = static_cast<uint32_t>(questionNumber);
    const uint32_t answer = static_cast<uint32_t>(answerNumber);
    const size_t count = static_cast<size_t>(countNumber);

    OrvEventSerializer serializer;
    CommunicationClient client(&serializer);
    client.connect(name, url.c_str(), false);
    // Each side listens on the id the other one sends: with question 0x10 and answer 0x11, the
    // asker subscribes to 0x11 and the answerer to 0x10.
    const uint32_t own = asking ? answer : question;
    TextReceiver receiver(client, serializer, own);
    // Must succeed before anything is asked or announced: the manager drops an event whose id has
    // no subscriber yet, so an early answer would be lost.
    if (!receiver.roundTrip())
    {
        std::fprintf(stderr, "%s: the manager does not route my events\n", name.c_str());
        return 1;
    }
    if (asking)
    {
        sendText(client, question, argv[6]);
        if (!receiver.waitTexts(1))
        {
            std::fprintf(stderr, "%s: no answer\n", name.c_str());
            return 1;
        }
        std::printf("%s received 0x%x: '%s'\n", name.c_str(), answer, receiver.text(0).c_str());
        std::fflush(stdout);
        return 0;
    }
    std::printf("%s ready\n", name.c_str());
    // Output to a pipe is buffered in blocks; without the flush a script waiting for the ready
    // line would not see it while this process waits for questions.
    std::fflush(stdout);
    // Question i is the text at index i, hence the wait for i + 1 texts. Questions that arrive
    // during an earlier answer stay stored and are taken in order. COUNT 0 skips the loop.
    for (size_t i = 0; i < count; ++i)
    {
        if (!receiver.waitTexts(i + 1))
        {
            std::fprintf(stderr, "%s: no question\n", name.c_str());
            return 1;
        }
        const std::string text = receiver.text(i);
        std::printf("%s received 0x%x: '%s'\n", name.c_str(), question, text.c_str());
        std::fflush(stdout);
        sendText(client, answer, "answer to '" + text + "' from " + name);
    }
    // The answers leave before the connection goes.
    return receiver.roundTrip() ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    return orv::sim::standin::runReportingErrors("karvex-busclient", HELP, run, argc, argv);
}

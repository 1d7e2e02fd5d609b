// The request receivers' common behaviour, shown on ZuruSelection where the interfaces do not
// differ: routing by instance, refused and malformed requests, several providers, the
// attribute-update requests, and the shared hash of ZuruProgress and ZuruDeviceInfo.
#include "bus/testsupport/FakeBus.h"
#include "hmi/runtime/base/NotSupportedException.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoProxy.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressProxy.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionProxy.h"
#include "hmi/runtime/testsupport/RecordingProviders.h"
#include "hmi/runtime/testsupport/WireBytes.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;
using orv::common::logging::LogCapture;
using orv::communication::testsupport::FakeBus;
using swdlselection::DSIZuruSelection;
using swdlselection::DSIZuruSelectionProxy;

namespace
{
// Spelled out rather than taken from the table's macros, so an accidental change of a constant
// there makes these tests fail.
const int64_t HASH = 0xA63FF7F3;
const uint32_t REQUEST = 0x0204D000;
const uint32_t LISTENER = 0x0204D800;

// A head with no arguments: complete for getMedia (1002), but one int short for setMedium (1005),
// which the malformed cases rely on.
Bytes request(int methodId, uint32_t instance = 0)
{
    return WireBytes::message(REQUEST | instance, HASH, methodId).bytes;
}

Bytes setMedium(int medium, uint32_t instance = 0)
{
    return WireBytes::message(REQUEST | instance, HASH, 1005).i32(medium).bytes;
}

// The failure answer goes out on the listener's event id under method 0xFFF. Its last field names
// what failed: a method id, or the attribute id when a single attribute update was asked for.
Bytes exceptionResponse(int code, const std::string& text, int failedId, uint32_t instance = 0)
{
    return WireBytes::message(LISTENER | instance, HASH, 0xFFF).i32(code).shared(text).i32(failedId).bytes;
}

// The bus and the proxy outlive each test, so the constructor drops messages left by earlier ones.
// Providers are locals of the test bodies and therefore go before m_Log, which they write to.
class DsiProxyTest : public ::testing::Test
{
protected:
    DsiProxyTest() : m_Bus(FakeBus::processWide()), m_pProxy(DSIZuruSelectionProxy::getInstance())
    {
        m_Bus.clearSent();
    }

    // True means the frame was decoded into an event, even if no provider was there or all of them
    // threw; false means it could not be read.
    bool deliver(const Bytes& frame) { return FakeBus::deliverTo(*m_pProxy, *m_pProxy, frame); }

    FakeBus& m_Bus;
    DSIZuruSelectionProxy* m_pProxy;
    CallLog m_Log;
    LogCapture m_Capture;
};
} // namespace

TEST_F(DsiProxyTest, ARequestReachesTheProvidersOfTheInstanceInItsLowByteOnly)
{
    RecordingZuruSelection first(m_Log, "i0");
    RecordingZuruSelection third(m_Log, "i3", 3);
    first.registerAtProxy();
    third.registerAtProxy();

    EXPECT_TRUE(deliver(setMedium(4)));
    EXPECT_TRUE(deliver(setMedium(5, 3)));
    // 0x0204D000 | 0x103 is 0x0204D103, whose low byte is 3.
    EXPECT_TRUE(deliver(setMedium(6, 0x103)));

    EXPECT_EQ((std::vector<std::string>{"i0 setMedium(4)", "i3 setMedium(5)", "i3 setMedium(6)"}),
              m_Log.getCalls());
    // A provider call that returns normally is not acknowledged by the proxy itself.
    EXPECT_TRUE(m_Bus.sentEvents().empty());
}

TEST_F(DsiProxyTest, ARefusedOrFailedRequestIsAnsweredWithTheExceptionResponse)
{
    struct Case
    {
        const char* pName;
        std::function<void()> fail;
        int code;
        std::string text;
    };
    // An AsyncException passes on its own code and text, while NotSupportedException has the fixed
    // code 8305. A standard exception becomes 8012 with what() as the text, and a thrown value of
    // another kind, such as 42, gets 8012 with a fixed text.
    const std::vector<Case> cases{
        {"not supported", [] { throw base::NotSupportedException(); }, 8305, "Not supported exception"},
        {"refused", [] { throw base::AsyncException(17, "busy"); }, 17, "busy"},
        {"failed", [] { throw std::runtime_error("disk gone"); }, 8012, "disk gone"},
        {"anything else", [] { throw 42; }, 8012, "unhandled exception caught"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        m_Bus.clearSent();
        m_Capture->clear();
        // Lives for one round only; a provider left over from the round before would throw too and
        // add a second answer.
        RecordingZuruSelection provider(m_Log, "", 2);
        provider.setAction([&](const std::string&) { c.fail(); });
        provider.registerAtProxy();

        EXPECT_TRUE(deliver(setMedium(4, 2)));

        EXPECT_EQ(std::vector<Bytes>{exceptionResponse(c.code, c.text, 1005, 2)}, m_Bus.sentEvents());
        // Every provider threw, so none dispatched the request.
        EXPECT_TRUE(m_Capture->contains("failed to dispatch @ DSIZuruSelection - instance:2"));
        EXPECT_TRUE(m_Capture->contains("caught in DSIZuruSelection, instance=2, method=setMedium"));
    }
}

TEST_F(DsiProxyTest, ProvidersAreCalledInRegistrationOrderAndOneThatThrowsDoesNotStopTheNext)
{
    RecordingZuruSelection first(m_Log, "first");
    RecordingZuruSelection second(m_Log, "second");
    first.setAction([](const std::string&) { throw base::NotSupportedException(); });
    first.registerAtProxy();
    second.registerAtProxy();

    EXPECT_TRUE(deliver(request(1002)));

    EXPECT_EQ((std::vector<std::string>{"first getMedia()", "second getMedia()"}), m_Log.getCalls());
    EXPECT_EQ(std::vector<Bytes>{exceptionResponse(8305, "Not supported exception", 1002)},
              m_Bus.sentEvents());
    // One provider that takes the request is enough for it to count as dispatched.
    EXPECT_FALSE(m_Capture->contains("failed to dispatch"));
}

TEST_F(DsiProxyTest, RequestsOfAnInstanceWhoseProvidersLeftAreDecodedButNotDispatched)
{
    {
        RecordingZuruSelection provider(m_Log, "", 5);
        provider.registerAtProxy();
    }
    // The frame itself is valid, so decoding succeeds. That nobody serves instance 5 any more is
    // only logged; the HMI gets no exception response.
    EXPECT_TRUE(deliver(setMedium(4, 5)));

    EXPECT_TRUE(m_Log.getCalls().empty());
    EXPECT_TRUE(m_Capture->contains("failed to dispatch @ DSIZuruSelection - instance:5"));
    EXPECT_TRUE(m_Bus.sentEvents().empty());
}

TEST_F(DsiProxyTest, UnreadableRequestsAreDroppedOrAnsweredAndTheNextRequestKeepsItsOwnMethod)
{
    struct Case
    {
        const char* pName;
        Bytes frame;
        std::vector<Bytes> answer;
    };
    // The first three frames lead to no known method and are dropped without an answer. The others
    // name a known method whose arguments cannot be read, and are answered with 8012 and that
    // method's id. The text case claims 1000 characters and the attribute case 0x7fffffff ids,
    // with nothing behind the count.
    const std::vector<Case> cases{
        {"too short for a hash", {0x00, 0xD0, 0x04, 0x02, 0xF3, 0xF7}, {}},
        {"another interface's hash", WireBytes::message(REQUEST, 0x57F18C20, 1005).i32(4).bytes, {}},
        {"unassigned method", request(1011), {}},
        {"argument missing", request(1005), {exceptionResponse(8012, "", 1005)}},
        {"text longer than the frame",
         WireBytes::message(REQUEST, HASH, 1003).c8(1).i32(1000).bytes,
         {exceptionResponse(8012, "", 1003)}},
        {"attribute count beyond the frame",
         WireBytes::message(REQUEST, HASH, 0).c8(1).i32(0x7fffffff).bytes,
         {exceptionResponse(8012, "", 0)}}};
    RecordingZuruSelection provider(m_Log);
    provider.registerAtProxy();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        m_Bus.clearSent();
        m_Log.clear();

        EXPECT_FALSE(deliver(c.frame));
        // A good request right after the bad one shows that no method id of the failure is carried
        // over.
        EXPECT_TRUE(deliver(setMedium(7)));

        EXPECT_EQ(std::vector<std::string>{"setMedium(7)"}, m_Log.getCalls());
        const std::vector<Bytes> sent = m_Bus.sentEvents();
        // Has to stop the test on a mismatch, as answer[0] and sent[0] are read next.
        ASSERT_EQ(c.answer.size(), sent.size());
        if (!sent.empty())
        {
            // The text is the reader's; the head and the failed id are fixed.
            const Bytes& expected = c.answer[0];
            EXPECT_EQ(Bytes(expected.begin(), expected.begin() + 16),
                      Bytes(sent[0].begin(), sent[0].begin() + 16));
            // The failed id is the last int, hence the last four bytes however long the text is.
            EXPECT_EQ(Bytes(expected.end() - 4, expected.end()), Bytes(sent[0].end() - 4, sent[0].end()));
        }
    }
    // The capture is not cleared between rounds, so the line logged for the second case is still
    // there.
    EXPECT_TRUE(m_Capture->contains("invalid dsi service hash @ DSIZuruSelectionProxy"));
}

TEST_F(DsiProxyTest, AttributeUpdateRequestsCallTheProvidersUpdateOperations)
{
    struct Case
    {
        const char* pName;
        Bytes frame;
        std::vector<std::string> calls;
        std::string line;
    };
    // Method 0 carries a list: a presence byte, a count, then attribute ids. Of the ids 1, 7 and
    // 9, the first two call updateLameClients and updateUnitType, and 9 is only logged, since the
    // table ends at 7. An empty list and an absent one both call nothing but log different lines.
    // Method 0xEFF carries a single id without presence byte or count.
    const std::vector<Case> cases{
        {"list",
         WireBytes::message(REQUEST, HASH, 0).c8(1).i32(3).i32(1).i32(7).i32(9).bytes,
         {"updateLameClients()", "updateUnitType()"},
         "DSIZuruSelectionProxy::callUpdateAttribute(): received invalid attributeId: 9"},
        {"empty list",
         WireBytes::message(REQUEST, HASH, 0).c8(1).i32(0).bytes,
         {},
         "failed to dispatch @ DSIZuruSelectionProxy::update?(...) - instance:0"},
        {"absent list",
         WireBytes::message(REQUEST, HASH, 0).c8(0).bytes,
         {},
         "NULL update event received @ DSIZuruSelectionProxy"},
        {"one attribute",
         WireBytes::message(REQUEST, HASH, 0xEFF).i32(3).bytes,
         {"updateUserZuru()"},
         "updating Attribute: 3"}};
    RecordingZuruSelection provider(m_Log);
    provider.registerAtProxy();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        m_Log.clear();
        EXPECT_TRUE(deliver(c.frame));
        EXPECT_EQ(c.calls, m_Log.getCalls());
        EXPECT_TRUE(m_Capture->contains(c.line));
    }
    EXPECT_TRUE(m_Bus.sentEvents().empty());
}

TEST_F(DsiProxyTest, AFailedAttributeUpdateIsAnsweredWithTheAttributeId)
{
    RecordingZuruSelection provider(m_Log);
    provider.setAction([](const std::string&) { throw base::NotSupportedException(); });
    provider.registerAtProxy();

    EXPECT_TRUE(deliver(WireBytes::message(REQUEST, HASH, 0xEFF).i32(7).bytes));

    // The failed id is 7, the attribute, and not the method id 0xEFF.
    EXPECT_EQ(std::vector<Bytes>{exceptionResponse(8305, "Not supported exception", 7)}, m_Bus.sentEvents());
    EXPECT_TRUE(m_Capture->contains("asyncException caught in DSIZuruSelectionProxy, instance=0, method=7"));
}

TEST_F(DsiProxyTest, TheBaseBodiesOnlyLogAndARegisteringProviderLeavesWithItsDestructor)
{
    {
        // Passing true makes the constructor register the object, so no registerAtProxy call
        // follows; the end of this scope takes it off the proxy again.
        DSIZuruSelection provider(4, true);
        EXPECT_TRUE(deliver(setMedium(1, 4)));
        EXPECT_TRUE(deliver(WireBytes::message(REQUEST | 4, HASH, 0xEFF).i32(2).bytes));
    }
    EXPECT_TRUE(
        m_Capture->contains("DSIZuruSelection::setMedium: Dummy implementation called. Construction of "
                            "service-provider-object not complete, HMI-Message lost."));
    EXPECT_TRUE(m_Capture->contains("DSIZuruSelection::updateEngineering: Dummy implementation called."));
    m_Capture->clear();
    EXPECT_TRUE(deliver(setMedium(1, 4)));
    EXPECT_TRUE(m_Capture->contains("failed to dispatch @ DSIZuruSelection - instance:4"));
    EXPECT_TRUE(m_Bus.sentEvents().empty());
}

// The two interfaces with one hash, through the bus client's own routing by event id.
TEST_F(DsiProxyTest, TheSharedHashIsToldApartByTheEventId)
{
    RecordingZuruProgress progress(m_Log, "progress");
    RecordingZuruDeviceInfo deviceInfo(m_Log, "deviceinfo");
    progress.registerAtProxy();
    deviceInfo.registerAtProxy();
    const int64_t shared = 0x57F18C24;

    // Four frames, but three calls: ZuruProgress has no method 1003, so the second frame is
    // dropped and must not end up in getModules of the other interface, which has the same hash.
    m_Bus.deliverBytes(WireBytes::message(0x0204C000, shared, 1000).shared("x").bytes);
    m_Bus.deliverBytes(WireBytes::message(0x0204C000, shared, 1003).i32(1).bytes);
    m_Bus.deliverBytes(WireBytes::message(0x0204A000, shared, 1000).i32(7).bytes);
    m_Bus.deliverBytes(WireBytes::message(0x0204A000, shared, 1003).i32(1).bytes);

    // Waits for the calls instead of assuming that deliverBytes has already completed them.
    ASSERT_TRUE(m_Log.waitForCount(3));
    EXPECT_EQ((std::vector<std::string>{"progress getProgressDetails(\"x\")", "deviceinfo setAccessType(7)",
                                        "deviceinfo getModules(1)"}),
              m_Log.getCalls());
}

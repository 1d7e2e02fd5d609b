// Each interface's requests as the proxy decodes them and its senders' messages, as golden
// bytes: one table per interface.
#include "bus/testsupport/FakeBus.h"
#include "hmi/runtime/media/DSIMediaBaseListener.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoListener.h"
#include "hmi/runtime/swdldeviceinfo/DSIZuruDeviceInfoProxy.h"
#include "hmi/runtime/swdllogging/DSIZuruLoggingListener.h"
#include "hmi/runtime/swdllogging/DSIZuruLoggingProxy.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressListener.h"
#include "hmi/runtime/swdlprogress/DSIZuruProgressProxy.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionListener.h"
#include "hmi/runtime/swdlselection/DSIZuruSelectionProxy.h"
#include "hmi/runtime/testsupport/RecordingProviders.h"
#include "hmi/runtime/testsupport/WireBytes.h"
#include "platform/common/logging/CapturingLogBackEnd.h"

#include <functional>
#include <gtest/gtest.h>

using namespace orv::velmora::hmi::dsi;
using namespace orv::velmora::hmi::dsi::testsupport;
using orv::communication::testsupport::FakeBus;

namespace
{
struct RequestCase
{
    const char* pName;
    WireBytes frame;
    std::string call; // as the recording provider logs it; empty: no event at all
};

// The function calls one listener method, and frame is the whole message this must produce, byte
// for byte.
struct SendCase
{
    const char* pName;
    std::function<void()> send;
    WireBytes frame;
};

// The result owns the new string. A default-constructed SharedString stands for an absent text
// instead, which is sent as a single 0 byte.
SharedString text(const char* pText)
{
    return SharedString(new std::string(pText));
}

// The provider is declared after the log it writes to and so is destroyed before it. The log is
// emptied for each case, which therefore sees only its own call.
template <class Proxy, class Provider>
void checkRequests(Proxy* pProxy, const std::vector<RequestCase>& cases)
{
    CallLog log;
    Provider provider(log);
    provider.registerAtProxy();
    for (const RequestCase& c : cases)
    {
        SCOPED_TRACE(c.pName);
        log.clear();
        const bool delivered = FakeBus::deliverTo(*pProxy, *pProxy, c.frame.bytes);
        // An empty expected call demands both: delivery reports false and the provider's log stays
        // empty. A frame that was decoded but then ignored would fail here.
        EXPECT_EQ(!c.call.empty(), delivered);
        EXPECT_EQ(c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call},
                  log.getCalls());
    }
}

void checkSends(const std::vector<SendCase>& cases)
{
    FakeBus& bus = FakeBus::processWide();
    for (const SendCase& c : cases)
    {
        SCOPED_TRACE(c.pName);
        // The bus is shared by the whole process; emptying it before each send makes the check
        // below demand exactly one message.
        bus.clearSent();
        c.send();
        // Compared straight after the call, so this also relies on the listener having put the
        // message on the bus by the time it returns.
        EXPECT_EQ(std::vector<Bytes>{c.frame.bytes}, bus.sentEvents());
    }
}

// Copies the value to the heap, so later changes to the argument itself do not show in what was
// wrapped.
template <class T> Shared<T> shared(const T& value)
{
    return Shared<T>(new T(value));
}
} // namespace

TEST(InterfaceTablesTest, ZuruSelection)
{
    const uint32_t in = 0x0204D000;
    const int64_t hash = 0xA63FF7F3;
    // Bool and short arguments travel as 32-bit ints and are converted on reading. Any non-zero
    // int is true, and a short keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029. A
    // long long takes its eight bytes whole, so 0x123456789A arrives as 78187493530. An absent
    // text is a single 0 byte and reaches the provider as null.
    checkRequests<swdlselection::DSIZuruSelectionProxy, RecordingZuruSelection>(
        swdlselection::DSIZuruSelectionProxy::getInstance(),
        {{"bool", WireBytes::message(in, hash, 1000).i32(1), "setUserZuru(true)"},
         {"no arguments", WireBytes::message(in, hash, 1002), "getMedia()"},
         {"text", WireBytes::message(in, hash, 1003).shared("10.0.0.1"), "storeNfsIpAddress(\"10.0.0.1\")"},
         {"absent text", WireBytes::message(in, hash, 1004).c8(0), "storeNfsPath(null)"},
         {"64 bits whole", WireBytes::message(in, hash, 1006).i64(0x123456789ALL), "setRelease(78187493530)"},
         {"short cut to 16 bits", WireBytes::message(in, hash, 1009).i32(0x12345), "setTargetLanguage(9029)"},
         {"any non-zero is true", WireBytes::message(in, hash, 1033).i32(2),
          "enterComponentUpdateConfirmation(true)"},
         {"gap in the ids", WireBytes::message(in, hash, 1011), ""}});

    orv::common::logging::LogCapture capture;
    const swdlselection::DSIZuruSelectionListener listener(0);
    const uint32_t out = 0x0204D800;
    // One text and one empty pointer: the count sent is 2, and the empty one is written as a lone
    // 0 byte, so the list keeps its length.
    auto releases = shared(std::vector<SharedString>{text("a"), SharedString()});
    swdlselection::LameClient lame;
    lame.value = 5;
    auto lames = shared(std::vector<Shared<swdlselection::LameClient>>{shared(lame)});
    // The structure case reads, in order: 1 for the list being present, 1 element, 1 for the
    // element being present, 0 for the unset name, 5 for the value, and 1 for the state, which
    // closes each attribute update. In the last case the signed char -1 is widened to a 32-bit -1.
    checkSends({{"response with list", [&] { listener.setMedium(1, text("r1"), releases); },
                 WireBytes::message(out, hash, 2002).i32(1).shared("r1").c8(1).i32(2).shared("a").c8(0)},
                {"response without payload", [&] { listener.abortSetMedium(); },
                 WireBytes::message(out, hash, 2015)},
                {"mixed payload", [&] { listener.checkConsistency(3, true, text("x"), 9); },
                 WireBytes::message(out, hash, 2014).i32(3).i32(1).shared("x").i32(9)},
                {"64-bit payload", [&] { listener.setFinalizeTarget(1, 2, -3, 4); },
                 WireBytes::message(out, hash, 2018).i32(1).i64(2).i64(-3).i64(4)},
                {"structure without name", [&] { listener.updateLameClients(lames, 1); },
                 WireBytes::message(out, hash, 1).c8(1).i32(1).c8(1).c8(0).i32(5).i32(1)},
                {"signed char", [&] { listener.updateAvailableMedia(-1, 1); },
                 WireBytes::message(out, hash, 6).i32(-1).i32(1)}});
    // The response id 2002 is logged, although the request of the same name has the id 1005.
    EXPECT_TRUE(capture->contains("setMedium(), Event: 0x204d800 Method: 2002"));
}

TEST(InterfaceTablesTest, ZuruProgress)
{
    const uint32_t in = 0x0204C000;
    const int64_t hash = 0x57F18C24;
    // Of 0x1FF only the low 8 bits remain, 0xFF, which is -1 as a signed char. Method 1003 belongs
    // to ZuruDeviceInfo; although both interfaces have the same hash, this proxy must refuse it.
    checkRequests<swdlprogress::DSIZuruProgressProxy, RecordingZuruProgress>(
        swdlprogress::DSIZuruProgressProxy::getInstance(),
        {{"text", WireBytes::message(in, hash, 1000).shared("p"), "getProgressDetails(\"p\")"},
         {"popup answer", WireBytes::message(in, hash, 1001).i32(3).shared("a").i32(8),
          "handleUserSelection(3, \"a\", 8)"},
         {"signed char cut to 8 bits", WireBytes::message(in, hash, 1002).i32(1).c8(0).i32(0x1FF).i32(2),
          "handleMediumSelection(1, null, -1, 2)"},
         {"a ZuruDeviceInfo id", WireBytes::message(in, hash, 1003).i32(1), ""}});

    const swdlprogress::DSIZuruProgressListener listener(0);
    const uint32_t out = 0x0204C800;
    // These seven ints are sent in field order; the eighth int in the expected message is the
    // state argument.
    swdlprogress::GeneralProgress general{5, 20, 3, 20, 0, 1, 1};
    swdlprogress::DeviceOverviewProgress entry;
    entry.name = text("m");
    entry.progress = 40;
    entry.state = 1;
    // The second element is an empty pointer. It still costs a 0 byte in the message, or the count
    // of 2 would no longer match what follows.
    auto overview = shared(std::vector<Shared<swdlprogress::DeviceOverviewProgress>>{shared(entry), {}});
    // An absent structure shrinks to a 0 byte, with the state still behind it. The short -2 is
    // sign-extended and sent as a 32-bit -2, not as 65534.
    checkSends(
        {{"general progress", [&] { listener.updateGeneralProgress(shared(general), 1); },
          WireBytes::message(out, hash, 1).c8(1).i32(5).i32(20).i32(3).i32(20).i32(0).i32(1).i32(1).i32(1)},
         {"absent general progress", [&] { listener.updateGeneralProgress({}, 1); },
          WireBytes::message(out, hash, 1).c8(0).i32(1)},
         {"overview with an empty element", [&] { listener.updateDevicesOverviewProgress(overview, 1); },
          WireBytes::message(out, hash, 2).c8(1).i32(2).c8(1).shared("m").i32(40).i32(1).c8(0).i32(1)},
         {"trigger panel", [&] { listener.updateTriggerPanel(2, 1); },
          WireBytes::message(out, hash, 3).i32(2).i32(1)},
         {"popup", [&] { listener.indicatePopUp(4, text("dev:mod"), 0, 5, 6, text("err")); },
          WireBytes::message(out, hash, 3000).i32(4).shared("dev:mod").i32(0).i32(5).i32(6).shared("err")},
         {"short sign-extended", [&] { listener.getStaticProgressDetails(1, 2, -2, text("s")); },
          WireBytes::message(out, hash, 2000).i32(1).i32(2).i32(-2).shared("s")}});
}

TEST(InterfaceTablesTest, ZuruDeviceInfo)
{
    const uint32_t in = 0x0204A000;
    const int64_t hash = 0x57F18C24;
    // The hash equals that of ZuruProgress, but the ids mean other methods: 1001 is getDevices
    // without arguments here and handleUserSelection with three there. Only the proxy a frame is
    // given to decides which one applies.
    checkRequests<swdldeviceinfo::DSIZuruDeviceInfoProxy, RecordingZuruDeviceInfo>(
        swdldeviceinfo::DSIZuruDeviceInfoProxy::getInstance(),
        {{"no arguments", WireBytes::message(in, hash, 1001), "getDevices()"},
         {"short cut to 16 bits", WireBytes::message(in, hash, 1012).i32(1).i32(2).i32(0x12345),
          "toggleSelection(1, 2, 9029)"},
         {"two ints", WireBytes::message(in, hash, 1016).i32(0).i32(2), "setDeviceSelection(0, 2)"},
         {"unassigned", WireBytes::message(in, hash, 1006), ""}});

    const swdldeviceinfo::DSIZuruDeviceInfoListener listener(0);
    const uint32_t out = 0x0204A800;
    // A present list is a 1 byte, a 32-bit count and the elements; an absent one is a 0 byte with
    // no count. Elements keep the width they have as single values: a long long takes eight bytes,
    // so 5000000000 survives although it exceeds 32 bits, and a short takes four, so -1 is sent as
    // a 32-bit -1.
    checkSends(
        {{"absent list", [&] { listener.getDevices({}, shared(std::vector<int>{4})); },
          WireBytes::message(out, hash, 2000).c8(0).c8(1).i32(1).i32(4)},
         {"64-bit list", [&] { listener.getVersions(1, 2, shared(std::vector<long long>{5000000000LL})); },
          WireBytes::message(out, hash, 2006).i32(1).i32(2).c8(1).i32(1).i64(5000000000LL)},
         {"short list",
          [&]
          {
              listener.getModules(3, shared(std::vector<SharedString>{text("m")}),
                                  shared(std::vector<int>{4}), shared(std::vector<short>{-1}));
          },
          WireBytes::message(out, hash, 2001)
              .i32(3)
              .c8(1)
              .i32(1)
              .shared("m")
              .c8(1)
              .i32(1)
              .i32(4)
              .c8(1)
              .i32(1)
              .i32(-1)},
         {"twelve fields", [&] { listener.getFileDetails(1, 2, 3, 4, 5, 6, true, false, text("a"), {}); },
          WireBytes::message(out, hash, 2010)
              .i32(1)
              .i32(2)
              .i32(3)
              .i64(4)
              .i64(5)
              .i64(6)
              .i32(1)
              .i32(0)
              .shared("a")
              .c8(0)},
         {"attribute", [&] { listener.updateSummaryChanged(text("s"), 1); },
          WireBytes::message(out, hash, 1).shared("s").i32(1)}});
}

TEST(InterfaceTablesTest, ZuruLogging)
{
    const uint32_t in = 0x0204B000;
    const int64_t hash = 0x57F18C20;
    // This interface takes no attribute updates, so methods 0 and 0xEFF are refused just like the
    // unknown id 1006. ZuruSelection, in contrast, accepts the same empty list and only logs that
    // nothing was dispatched.
    checkRequests<swdllogging::DSIZuruLoggingProxy, RecordingZuruLogging>(
        swdllogging::DSIZuruLoggingProxy::getInstance(),
        {{"no arguments", WireBytes::message(in, hash, 1000), "getHistory()"},
         {"absent text", WireBytes::message(in, hash, 1001).c8(0), "setUpdate(null)"},
         {"int", WireBytes::message(in, hash, 1005).i32(7), "getUnusualEvent(7)"},
         {"no attribute updates", WireBytes::message(in, hash, 0).c8(1).i32(0), ""},
         {"no single attribute update", WireBytes::message(in, hash, 0xEFF).i32(1), ""},
         {"past the table", WireBytes::message(in, hash, 1006), ""}});

    const swdllogging::DSIZuruLoggingListener listener(0);
    const uint32_t out = 0x0204B800;
    checkSends({{"history",
                 [&] {
                     listener.getHistory(shared(std::vector<SharedString>{text("u1")}),
                                         shared(std::vector<int>{2}));
                 },
                 WireBytes::message(out, hash, 2000).c8(1).i32(1).shared("u1").c8(1).i32(1).i32(2)},
                {"ten fields, absent ones written",
                 [&]
                 {
                     // Each of the three {} arguments is still written as a 0 byte. Leaving one
                     // out would shift the fields behind it, as the message tells fields apart by
                     // position alone.
                     listener.getGeneralInformation(true, {}, text("a"), false, {}, text("b"), {}, true, 7,
                                                    shared(std::vector<int>{1}));
                 },
                 WireBytes::message(out, hash, 2002)
                     .i32(1)
                     .c8(0)
                     .shared("a")
                     .i32(0)
                     .c8(0)
                     .shared("b")
                     .c8(0)
                     .i32(1)
                     .i32(7)
                     .c8(1)
                     .i32(1)
                     .i32(1)},
                {"one int", [&] { listener.setUpdate(0); }, WireBytes::message(out, hash, 2001).i32(0)}});
}

TEST(InterfaceTablesTest, MediaBase)
{
    const media::DSIMediaBaseListener listener(0);
    const uint32_t out = 0x02027800;
    const int64_t hash = 0xA63FF855;
    // The text between text1 and text3 and the flags stay unset, so the expected bytes have a 0
    // between "a" and "c" and another one at the end of the element.
    media::MediaInfo bare;
    bare.value1 = 1;
    bare.value2 = 2;
    bare.value3 = 3;
    bare.text1 = text("a");
    bare.text3 = text("c");
    bare.value7 = 7;
    // Takes over the fields of bare and then gets flags of its own, so bare still goes out without
    // them.
    media::MediaInfo flagged = bare;
    flagged.flags = shared(media::MediaFlags{});
    flagged.flags->flag2 = true;
    auto list = shared(std::vector<Shared<media::MediaInfo>>{shared(bare), {}, shared(flagged)});
    // The expected message is put together one list element at a time, after the presence byte and
    // the count of 3. It has to be complete before checkSends is called, because the case holds
    // its own copy of the bytes.
    WireBytes mediaList = WireBytes::message(out, hash, 3).c8(1).i32(3);
    mediaList.c8(1).i64(1).i64(2).i32(3).shared("a").c8(0).shared("c").i32(7).c8(0);
    // The empty pointer in the middle of the list: no fields follow its 0 byte.
    mediaList.c8(0);
    // The same fields as the first element, but ending in 1 for flags being present, then 0 for
    // the first flag and 1 for flag2.
    mediaList.c8(1).i64(1).i64(2).i32(3).shared("a").c8(0).shared("c").i32(7).c8(1).i32(0).i32(1);
    // Adds flags 3 to 12 as zeros, which makes twelve with the two written above. Each flag takes
    // a whole 32-bit int.
    for (int flag = 3; flag <= 12; ++flag)
    {
        mediaList.i32(0);
    }
    // The state argument, which follows the entire list and not each element.
    mediaList.i32(1);
    // The -1 is sent as a 64-bit value and the other three as 32-bit ints, so a wrong width for
    // the first field would show up in the bytes.
    media::DeviceInfo device{-1, 2, 3, 4};
    checkSends(
        {{"absent list", [&] { listener.updateMediaList({}, 1); },
          WireBytes::message(out, hash, 3).c8(0).i32(1)},
         {"media with and without flags", [&] { listener.updateMediaList(list, 1); }, mediaList},
         {"devices",
          [&]
          { listener.updateDeviceList(shared(std::vector<Shared<media::DeviceInfo>>{shared(device)}), 1); },
          WireBytes::message(out, hash, 4).c8(1).i32(1).c8(1).i64(-1).i32(2).i32(3).i32(4).i32(1)},
         {"two ints", [&] { listener.updateParentalML(5, 1); },
          WireBytes::message(out, hash, 1).i32(5).i32(1)},
         {"int and bool", [&] { listener.responseResetFactorySettings(3, true); },
          WireBytes::message(out, hash, 2000).i32(3).i32(1)},
         {"64 bits and text", [&] { listener.launchAppResult(1, 2, text("x"), false); },
          WireBytes::message(out, hash, 2001).i64(1).i64(2).shared("x").i32(0)}});
}

// The diagnosis payloads as bytes on the bus: each written layout against its golden bytes,
// read back, and the readers' refusal of payloads that end early or announce too much.
#include "diagnosis/api/DiagnosisEvents.h"
#include "platform/common/errors/InvalidArgumentException.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload::diagnosis;
using namespace orv::velmora::system::swdownload::diagnosis::payload;
using orv::common::ipc::RpcBuffer;
using orv::communication::event::OrvEvent;
using Bytes = std::vector<uint8_t>;

namespace
{
Bytes bytesOf(const RpcBuffer& buffer)
{
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

Bytes written(const OrvEvent& event)
{
    RpcBuffer buffer;
    event.serialize(buffer);
    return bytesOf(buffer);
}

// Lays each value out as four bytes, lowest first, which is the bus form of an int: 258 becomes 02
// 01 00 00. The cast to unsigned comes before the shift, so a negative value is taken by its bit
// pattern and -1 gives four FF bytes.
Bytes intBytes(std::initializer_list<int32_t> values)
{
    Bytes bytes;
    for (int32_t value : values)
    {
        for (int shift = 0; shift < 32; shift += 8)
        {
            bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> shift));
        }
    }
    return bytes;
}

// Takes the left side by value and appends to that copy, so golden pieces can be chained without
// changing the operands.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Fills a fresh event from the bytes and expects the reader to have used them up: a reader that
// stops too early is caught here even where the fields compared afterwards are right.
template <class EventT> EventT readBack(const Bytes& bytes)
{
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    EventT event(0);
    event.deserialize(buffer);
    EXPECT_EQ(0u, buffer.getRemainingReadSize());
    return event;
}

template <class EventT> void expectRefused(const Bytes& bytes)
{
    RpcBuffer buffer;
    buffer.init(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    EventT event(0);
    EXPECT_THROW(event.deserialize(buffer), orv::common::errors::InvalidArgumentException);
}

FunctionModuleIdentification record(const std::string& device, const std::string& module, uint8_t hw,
                                    uint32_t bolo, uint32_t app)
{
    FunctionModuleIdentification r;
    FunctionModuleIdentification::setName(r.m_DeviceName, device);
    FunctionModuleIdentification::setName(r.m_ModuleName, module);
    r.m_HardwareIndex = hw;
    r.m_BootloaderVersion = bolo;
    r.m_ApplicationVersion = app;
    return r;
}

// One record takes 33 + 33 + 1 + 4 + 4 = 75 bytes. The name fields go in at full width, with the
// bytes behind the end of the name, since the bus form gives no lengths for them.
Bytes recordBytes(const FunctionModuleIdentification& r)
{
    Bytes bytes(r.m_DeviceName, r.m_DeviceName + 33);
    bytes.insert(bytes.end(), r.m_ModuleName, r.m_ModuleName + 33);
    bytes.push_back(r.m_HardwareIndex);
    return bytes + intBytes({static_cast<int32_t>(r.m_BootloaderVersion),
                             static_cast<int32_t>(r.m_ApplicationVersion)});
}
} // namespace

// Fields left unset rest on their defaults being 0: the second medium status and the third info
// byte stand as 0 in the golden bytes though nothing here writes them.
TEST(DiagnosisPayloadsTest, FixedLayoutsAreTheirGoldenBytes)
{
    ZURUTriggerReturnDownloadStatus status;
    status.m_DownloadStatus = 1;
    status.m_ModulesStarted = 5;
    status.m_ModulesTotal = 12;
    UpdateStatusMedium medium;
    medium.m_FirstStatus = 1;
    medium.m_ThirdStatus = 1;
    SoftwareModulesStatus modules;
    modules.m_Status = 1;
    modules.m_Info[0] = 0x18;
    modules.m_Info[1] = 2;
    std::memcpy(modules.m_Text, "PQT-0A", 6);
    T_ZuruEepromDataRequestResponse range;
    range.m_Address = 0x10;
    range.m_Length = 6;
    T_ZuruAbtEepromData empty;
    empty.m_Address = 0x29;

    struct Case
    {
        const char* name;
        Bytes bytes;
        Bytes golden;
    };
    // Enum values travel as full ints, so SOURCE_NETWORK is FF 00 00 00. A list of strings is its
    // count, then for each string its length and its characters without a NUL: {"R1", "abc"} takes
    // 4 + 4 + 2 + 4 + 3 = 17 bytes.
    const Case cases[] = {
        {"download status", written(DownloadStatusEvent(events::DOWNLOAD_STATUS, status)),
         intBytes({1, 5, 12})},
        {"medium status", written(MediumStatusEvent(events::MEDIUM_STATUS, medium)), intBytes({1, 0, 1})},
        {"modules status", written(ModulesStatusEvent(events::SOFTWARE_MODULES_STATUS, modules)),
         intBytes({1}) + Bytes{0x18, 2, 0, 'P', 'Q', 'T', '-', '0', 'A'}},
        {"routine answer",
         written(RoutineStopEvent(events::START_ANSWER, T_RoutineStopReasons::ROUTINE_RUNNING)),
         intBytes({5})},
        {"medium choice", written(MediumChoiceEvent(0, T_RoutineControl_ZURU_Quellenwahl::SOURCE_NETWORK)),
         intBytes({255})},
        {"eeprom write answer", written(EepromRangeEvent(0, range)), intBytes({0x10, 6})},
        {"empty eeprom read answer", written(EepromDataEvent(0, empty)), intBytes({0x29, 0})},
        {"train names", written(TrainNameListEvent(0, std::vector<std::string>{"R1", "abc"})),
         intBytes({2, 2}) + Bytes{'R', '1'} + intBytes({3}) + Bytes{'a', 'b', 'c'}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.golden, c.bytes) << c.name;
    }

    EXPECT_EQ(12, readBack<DownloadStatusEvent>(intBytes({1, 5, 12})).getData1().m_ModulesTotal);
    // Index 2 is the modules status case; a case put in before it would have to move this index
    // too.
    const auto readModules = readBack<ModulesStatusEvent>(cases[2].golden).getData1();
    EXPECT_EQ("PQT-0A", readModules.getText());
    EXPECT_EQ(0x18, readModules.m_Info[0]);
    EXPECT_TRUE(readBack<EepromDataEvent>(intBytes({0x29, 0})).getData1().m_Data.empty());
}

// An EEPROM payload is address, count and then the raw bytes, here 4 + 4 + 3 = 11. The 0x00 would
// end the data early if it were treated as text.
TEST(DiagnosisPayloadsTest, EepromDataCarriesOneCharPerByte)
{
    T_ZuruAbtEepromData data;
    data.m_Address = 0x0010;
    data.m_Data = {0x00, 0x32, 0xFF};
    const Bytes bytes = written(EepromDataEvent(0, data));
    const Bytes golden = intBytes({0x10, 3}) + Bytes{0x00, 0x32, 0xFF};
    EXPECT_EQ(golden, bytes);
    EXPECT_EQ(data.m_Data, readBack<EepromDataEvent>(bytes).getData1().m_Data);
    // A count beyond the bytes that follow, or below zero, is refused before anything is made.
    expectRefused<EepromDataEvent>(intBytes({0x10, 4}) + Bytes{1, 2, 3});
    expectRefused<EepromDataEvent>(intBytes({0x10, -1}));
    // A reader that made room by the count first would ask for 2 GB here before finding that no
    // data follows.
    expectRefused<EepromDataEvent>(intBytes({0x10, 0x7FFFFFFF}));
}

// The count comes high byte first, unlike the ints, which start with their lowest byte. The writer
// keeps the first 54 of the 60 records in their order and drops the rest without an error.
TEST(DiagnosisPayloadsTest, DeviceListCountsInTwoCharsAndCarriesAtMost54Records)
{
    std::vector<FunctionModuleIdentification> list;
    for (int i = 0; i < 60; ++i)
    {
        list.push_back(record("cpuplus", "module" + std::to_string(i), 1, 0x0102, static_cast<uint32_t>(i)));
    }
    const Bytes bytes = written(DeviceListEvent(events::DEVICE_LIST, list));
    Bytes golden{0, 54};
    for (int i = 0; i < 54; ++i)
    {
        golden = golden + recordBytes(list[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(golden, bytes);
    const auto back = readBack<DeviceListEvent>(bytes).getData1();
    ASSERT_EQ(54u, back.size());
    EXPECT_EQ("module53", FunctionModuleIdentification::getName(back[53].m_ModuleName));
    EXPECT_EQ(53u, back[53].m_ApplicationVersion);

    EXPECT_TRUE(readBack<DeviceListEvent>(Bytes{0, 0}).getData1().empty());
    // hi 1, lo 2: 258 records.
    Bytes many{1, 2};
    // The limit of 54 holds for the writer; the reader goes by the count as long as the bytes are
    // there.
    for (int i = 0; i < 258; ++i)
    {
        many = many + recordBytes(list[0]);
    }
    EXPECT_EQ(258u, readBack<DeviceListEvent>(many).getData1().size());
    expectRefused<DeviceListEvent>(Bytes{1, 2} + recordBytes(list[0]));
    expectRefused<DeviceListEvent>(Bytes{0});
}

TEST(DiagnosisPayloadsTest, NamesAreCutTo32CharactersAndReadNeverPastTheirField)
{
    const std::string forty(40, 'd');
    const FunctionModuleIdentification r = record(forty, "m", 0, 0, 0);
    EXPECT_EQ(forty.substr(0, 32), FunctionModuleIdentification::getName(r.m_DeviceName));
    EXPECT_EQ('\0', r.m_DeviceName[32]);
    // A record from the bus without any NUL in its name.
    Bytes bytes = Bytes{0, 1} + recordBytes(r);
    // Skips the two count bytes and overwrites the whole device name field, its NUL included. The
    // byte right behind it is the 'm' of the module name, so a getName() that read on would return
    // more than the 33 characters expected below.
    std::fill(bytes.begin() + 2, bytes.begin() + 2 + 33, 'x');
    const auto back = readBack<DeviceListEvent>(bytes).getData1();
    EXPECT_EQ(std::string(33, 'x'), FunctionModuleIdentification::getName(back[0].m_DeviceName));
}

// withName() pads with spaces, 4 + 17 = 21. A name that arrives padded with NULs is kept as it
// came and written back the same; the reader neither trims nor repads it.
TEST(DiagnosisPayloadsTest, StartRoutineCarriesAll21BytesOfTheName)
{
    T_RoutineControl_ZURU_Start padded = T_RoutineControl_ZURU_Start::withName("R100");
    EXPECT_EQ(std::string("R100") + std::string(17, ' '), std::string(padded.m_ReleaseName, 21));
    Bytes nulPadded{'a', 'b', 'c'};
    nulPadded.resize(21, 0);
    const auto back = readBack<StartRoutineEvent>(nulPadded).getData1();
    EXPECT_EQ(std::string("abc") + std::string(18, '\0'), std::string(back.m_ReleaseName, 21));
    EXPECT_EQ(nulPadded, written(StartRoutineEvent(0, back)));
    expectRefused<StartRoutineEvent>(Bytes(20, 'a'));
}

TEST(DiagnosisPayloadsTest, AdaptionRecords)
{
    C_DiagRequest_AdaptionDataZuru values;
    EXPECT_EQ(0, values.getMask());
    // 4 mask bytes, 6 ambient, 12 display unit, two ints and 6 more bytes make 36. A new record
    // goes out with these defaults, not with zeros, while its mask of 0 marks none of them as
    // valid.
    const Bytes defaults = intBytes({0}) + Bytes{0x00, 0x00, 0x32, 0x32, 0x64, 0x64} +
                           Bytes{0x00, 0x00, 0x0A, 0x06, 0x64, 0x10, 0x96, 0x1E, 0xDC, 0x3C, 0xFD, 0x64} +
                           intBytes({10, 5}) + Bytes{0x00, 0x00, 0x32, 0x32, 0x64, 0x64};
    EXPECT_EQ(defaults, written(AdaptionValuesEvent(0, values)));

    // The three flags make up 1 + 2 + 8 = 11. Setting and clearing the HMI flag further down must
    // leave these bits as they are.
    C_DiagResponse_AdaptionDataZuru mask;
    mask.setDimmingAmbientIlluminationAbtValid(true);
    mask.setDimmingIlluminationForDisplayUnitValid(true);
    mask.setPDampingDisplayValid(true);
    EXPECT_EQ(intBytes({11}), written(AdaptionMaskEvent(0, mask)));
    EXPECT_EQ(0x0B, readBack<AdaptionMaskEvent>(intBytes({11})).getData1().getMask());
    mask.setPHmiDisplayValid(true);
    mask.setPHmiDisplayValid(false);
    EXPECT_EQ(0x0B, mask.getMask());

    // Offset 4 + 6 + 12 = 22 is the lowest byte of the HMI int, whose other three are 0, so it
    // reads as 0x42. Writing the record again must give back the untouched bytes as well.
    Bytes changed = defaults;
    changed[0] = 0x1F;
    changed[4] = 0x11;          // first ambient byte
    changed[4 + 6 + 12] = 0x42; // HMI display
    const auto back = readBack<AdaptionValuesEvent>(changed).getData1();
    uint8_t ambient[6];
    back.getDimmingAmbientIlluminationAbt(ambient);
    EXPECT_EQ(0x1F, back.getMask());
    EXPECT_EQ(0x11, ambient[0]);
    EXPECT_EQ(0x42, back.getPHmiDisplay());
    EXPECT_EQ(changed, written(AdaptionValuesEvent(0, back)));
    expectRefused<AdaptionValuesEvent>(Bytes(defaults.begin(), defaults.end() - 1));
}

TEST(DiagnosisPayloadsTest, EveryIdHasANameAndTheRequestsKeepTheirRegistrationOrder)
{
    EXPECT_EQ(14u, events::requestIds().size());
    EXPECT_EQ(0x08030806u, events::requestIds().front());
    EXPECT_EQ(0x080308B3u, events::requestIds().back());
    // For an id without a name nameOf() returns the number in hex, as the last check shows. A text
    // beginning with '0' therefore means that an id was added to a list without its name.
    for (const auto* pIds : {&events::requestIds(), &events::sentIds()})
    {
        for (uint32_t id : *pIds)
        {
            EXPECT_NE('0', events::nameOf(id)[0]) << std::hex << id;
        }
    }
    EXPECT_EQ("0x12345678", events::nameOf(0x12345678));
}

/*
 * Holds the ids, names and value types of MediaBase as lists of macro rows. A user defines a macro
 * for one row, passes it as X to a list and undefines it again, so one list can yield declarations
 * in a header and bodies in a source file. The field lists work the same way for the payload
 * structs. The headers of those structs include this table, so it cannot include them back; code
 * that expands the attribute rows must have included MediaInfo.h and DeviceInfo.h first, as the
 * listener's header does.
 */
#ifndef ORV_VELMORA_HMI_DSI_MEDIA_MEDIABASETABLE_H
#define ORV_VELMORA_HMI_DSI_MEDIA_MEDIABASETABLE_H

// The MediaBase interface, of which the service holds only the sending side: the listener
// and the stand-in HMI are generated from these rows. A row is X(id, name, value types...).

#define MEDIABASE_HASH 0xA63FF855
// Event id of the listener for instance 0. Other instances go into the low bits, so those must
// stay clear here.
#define MEDIABASE_LISTENER_BASE 0x02027800u

// Empty because no request of this interface is received here; there is no provider base or proxy
// to generate from it.
#define MEDIABASE_REQUESTS(X)

// The row id goes into the event and the value types become the sender's parameters, in row order.
// Row 2001 thus yields launchAppResult with four parameters: two long long, a SharedString and a
// bool. Reordering the types changes both the signature and the event type.
#define MEDIABASE_RESPONSES(X)                                                                               \
    X(2000, responseResetFactorySettings, int, bool)                                                         \
    X(2001, launchAppResult, long long, long long, SharedString, bool)

// Expands to nothing. It lets the listener expand the same three lists as the listeners of other
// interfaces do.
#define MEDIABASE_INFORMATIONS(X)

// Attribute 6 has no sender.
#define MEDIABASE_ATTRIBUTES(X)                                                                              \
    X(1, ParentalML, int)                                                                                    \
    X(2, PreferredLanguage, SharedString)                                                                    \
    X(3, MediaList, StructList<MediaInfo>)                                                                   \
    X(4, DeviceList, StructList<DeviceInfo>)                                                                 \
    X(5, CustomerUpdate, int)                                                                                \
    X(7, ApplicationVersion, SharedString)                                                                   \
    X(8, MetadataDBVersion, SharedString)

// Rows here are X(type, name), unlike the X(id, name, types...) rows above, because they describe
// struct members and carry no id.
#define MEDIABASE_DEVICEINFO_FIELDS(X)                                                                       \
    X(long long, value1)                                                                                     \
    X(int, value2)                                                                                           \
    X(int, value3)                                                                                           \
    X(int, value4)

// The flag block is held through Shared, unlike the plain values beside it, which is what allows
// it to be absent. Code reading a medium must check for it before using a flag. The numbering
// jumps from value3 to value7 because the three texts take the places between.
#define MEDIABASE_MEDIAINFO_FIELDS(X)                                                                        \
    X(long long, value1)                                                                                     \
    X(long long, value2)                                                                                     \
    X(int, value3)                                                                                           \
    X(SharedString, text1)                                                                                   \
    X(SharedString, text2)                                                                                   \
    X(SharedString, text3)                                                                                   \
    X(int, value7)                                                                                           \
    X(Shared<MediaFlags>, flags)

// These rows become the members of MediaFlags, which MediaInfo.h must include before it expands
// the flags row above.
#define MEDIABASE_MEDIAFLAGS_FIELDS(X)                                                                       \
    X(bool, flag1)                                                                                           \
    X(bool, flag2)                                                                                           \
    X(bool, flag3)                                                                                           \
    X(bool, flag4)                                                                                           \
    X(bool, flag5)                                                                                           \
    X(bool, flag6)                                                                                           \
    X(bool, flag7)                                                                                           \
    X(bool, flag8)                                                                                           \
    X(bool, flag9)                                                                                           \
    X(bool, flag10)                                                                                          \
    X(bool, flag11)                                                                                          \
    X(bool, flag12)

#endif

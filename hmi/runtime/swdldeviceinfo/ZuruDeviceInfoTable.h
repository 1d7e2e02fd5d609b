/*
 * Defines the ids and value types that both directions of ZuruDeviceInfo are built from. A request
 * row becomes a virtual operation of the provider, a dispatch function and a table entry of the
 * proxy; a response or attribute row becomes a sender of the listener. An answer is a separate
 * call on the listener, not a return value, so a provider may send it later from another thread.
 * Changing a row changes all the code generated from it, and the HMI's side has to agree with the
 * new id and types.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_ZURUDEVICEINFOTABLE_H
#define ORV_VELMORA_HMI_DSI_SWDLDEVICEINFO_ZURUDEVICEINFOTABLE_H

// The ZuruDeviceInfo interface, once: the provider base, the proxy, the listener and the
// stand-in HMI are all generated from these rows. A row is X(id, name, value types...).
// The hash equals ZuruProgress's: only the event ids tell the two apart.

#define ZURUDEVICEINFO_HASH 0x57F18C24
// Event id for requests to instance 0; the low bits are free for the instance.
#define ZURUDEVICEINFO_REQUEST_BASE 0x0204A000u
// Lies 0x800 above the request base, so requests and answers of one instance never share an event
// id.
#define ZURUDEVICEINFO_LISTENER_BASE 0x0204A800u

// The value types set both how a request is decoded and the operation's parameters. Row 1012
// yields toggleSelection(int, int, short), dispatch_toggleSelection and the entry for id 1012. A
// row may have no types, as getDevices shows. Ids 1002 and 1006 are not assigned, so ids must not
// be computed from a row's position.
#define ZURUDEVICEINFO_REQUESTS(X)                                                                           \
    X(1000, setAccessType, int)                                                                              \
    X(1001, getDevices)                                                                                      \
    X(1003, getModules, int)                                                                                 \
    X(1004, getLanguages, int)                                                                               \
    X(1005, getErrors, int)                                                                                  \
    X(1007, isDataModule, int, int)                                                                          \
    X(1008, isNoExclusiveBoloUpdate, int, int)                                                               \
    X(1009, getVersions, int, int)                                                                           \
    X(1010, getTargetVersions, int, int)                                                                     \
    X(1011, getAdditionalInfo, int, int)                                                                     \
    X(1012, toggleSelection, int, int, short)                                                                \
    X(1013, getFileNames, int, int)                                                                          \
    X(1014, getFileDetails, int, int, short)                                                                 \
    X(1015, getInfoFilePath, int)                                                                            \
    X(1016, setDeviceSelection, int, int)                                                                    \
    X(1017, getNumberOfPopups)                                                                               \
    X(1018, getPopup, int)

// Answers pair with requests by name, not by a fixed id offset: getDevices is 1001 and 2000,
// getPopup is 1018 and 2013. The requests setAccessType, toggleSelection and setDeviceSelection
// have no response row. In most rows the leading ints repeat the number and type of the request's
// arguments.
#define ZURUDEVICEINFO_RESPONSES(X)                                                                          \
    X(2000, getDevices, StringList, IntList)                                                                 \
    X(2001, getModules, int, StringList, IntList, ShortList)                                                 \
    X(2002, getLanguages, int, StringList, short, short, short)                                              \
    X(2003, getErrors, int, IntList, ShortList)                                                              \
    X(2004, isDataModule, int, int, bool)                                                                    \
    X(2005, isNoExclusiveBoloUpdate, int, int, bool)                                                         \
    X(2006, getVersions, int, int, LongLongList)                                                             \
    X(2007, getTargetVersions, int, int, LongLongList)                                                       \
    X(2008, getAdditionalInfo, int, int, IntList)                                                            \
    X(2009, getFileNames, int, int, StringList)                                                              \
    X(2010, getFileDetails, int, int, int, long long, long long, long long, bool, bool, SharedString,        \
      SharedString)                                                                                          \
    X(2011, getInfoFilePath, int, SharedString, SharedString)                                                \
    X(2012, getNumberOfPopups, int)                                                                          \
    X(2013, getPopup, int, int, SharedString, int, int, int, SharedString)

// Expands to nothing, but the listener names it, so it must stay defined.
#define ZURUDEVICEINFO_INFORMATIONS(X)

// Has exactly one value type, as the attribute macros take a single type parameter. This row
// yields updateSummaryChanged() in the provider, which takes no arguments, and
// updateSummaryChanged(SharedString, int) in the listener, which sends the value.
#define ZURUDEVICEINFO_ATTRIBUTES(X) X(1, SummaryChanged, SharedString)

#endif

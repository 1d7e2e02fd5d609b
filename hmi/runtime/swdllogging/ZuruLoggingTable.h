#ifndef ORV_VELMORA_HMI_DSI_SWDLLOGGING_ZURULOGGINGTABLE_H
#define ORV_VELMORA_HMI_DSI_SWDLLOGGING_ZURULOGGINGTABLE_H

// The ZuruLogging interface, once: the provider base, the proxy, the listener and the
// stand-in HMI are all generated from these rows. A row is X(id, name, value types...).
// It has no attributes, so the attribute-update requests are unknown to it.

#define ZURULOGGING_HASH 0x57F18C20
#define ZURULOGGING_REQUEST_BASE 0x0204B000u
#define ZURULOGGING_LISTENER_BASE 0x0204B800u

#define ZURULOGGING_REQUESTS(X)                                                                              \
    X(1000, getHistory)                                                                                      \
    X(1001, setUpdate, SharedString)                                                                         \
    X(1002, selectSubUpdate, int)                                                                            \
    X(1003, getGeneralInformation)                                                                           \
    X(1004, getUnusualEvents)                                                                                \
    X(1005, getUnusualEvent, int)

#define ZURULOGGING_RESPONSES(X)                                                                             \
    X(2000, getHistory, StringList, IntList)                                                                 \
    X(2001, setUpdate, int)                                                                                  \
    X(2002, getGeneralInformation, bool, SharedString, SharedString, bool, SharedString, SharedString,       \
      IntList, bool, int, IntList)                                                                           \
    X(2003, getUnusualEvents, IntList, StringList)                                                           \
    X(2004, getUnusualEvent, int, SharedString, SharedString, SharedString, signed char, int)

#define ZURULOGGING_INFORMATIONS(X)
#define ZURULOGGING_ATTRIBUTES(X)

#endif

/*
 * Lists the interface as X macros: each list applies a macro of the caller's choosing to its rows,
 * so one row can become a declaration, a function body or a table entry. The column order after
 * the name is both the parameter order and the payload order in the message. Requests use ids from
 * 1000, responses from 2000 and attributes from 1. These ids travel in the message as its method
 * id, so a changed id or type has to reach the HMI side too. Gaps such as 1011 are unassigned, and
 * the proxy refuses a request that uses one.
 */
#ifndef ORV_VELMORA_HMI_DSI_SWDLSELECTION_ZURUSELECTIONTABLE_H
#define ORV_VELMORA_HMI_DSI_SWDLSELECTION_ZURUSELECTIONTABLE_H

// The ZuruSelection interface, once: the provider base, the proxy, the listener and the
// stand-in HMI are all generated from these rows. A row is X(id, name, value types...).

#define ZURUSELECTION_HASH 0xA63FF7F3
// Event id that requests arrive under, with the instance in the low byte: instance 3 is reached at
// 0x0204D003, and also at 0x0204D103 because only the low byte counts. That byte must stay zero
// here, or ORing would merge instances; with a base ending in 01, instances 0 and 1 would share
// one id. The base must also differ from those of other interfaces, as a hash alone need not be
// unique.
#define ZURUSELECTION_REQUEST_BASE 0x0204D000u
// Event id for what goes back to the HMI: responses, attribute updates and the exception response
// to a request that failed. It is the request base plus 0x800, so the two directions of one
// instance stay apart: instance 2 is asked at 0x0204D002 and answers at 0x0204D802. The low byte
// must be zero here as well, since the listener ORs the instance in. The u suffix keeps that
// arithmetic unsigned.
#define ZURUSELECTION_LISTENER_BASE 0x0204D800u

// Requests: the provider operation of the name takes the arguments in this order.
#define ZURUSELECTION_REQUESTS(X)                                                                            \
    X(1000, setUserZuru, bool)                                                                               \
    X(1001, setGotFocus, bool)                                                                               \
    X(1002, getMedia)                                                                                        \
    X(1003, storeNfsIpAddress, SharedString)                                                                 \
    X(1004, storeNfsPath, SharedString)                                                                      \
    X(1005, setMedium, int)                                                                                  \
    X(1006, setRelease, long long)                                                                           \
    X(1007, getUserDefinedAllowed)                                                                           \
    X(1008, setInstallationType, bool)                                                                       \
    X(1009, setTargetLanguage, short)                                                                        \
    X(1010, getIncompatibleDevices)                                                                          \
    X(1012, startDownload)                                                                                   \
    X(1013, createCriticalUnlock)                                                                            \
    X(1014, abortVersionUpload)                                                                              \
    X(1015, endVersionUpload)                                                                                \
    X(1016, storeCifsServer, SharedString)                                                                   \
    X(1017, storeCifsPath, SharedString)                                                                     \
    X(1018, storeCifsUser, SharedString)                                                                     \
    X(1019, storeCifsPassword, SharedString)                                                                 \
    X(1021, storeFsPath, SharedString)                                                                       \
    X(1026, checkConsistency)                                                                                \
    X(1028, abortSetMedium)                                                                                  \
    X(1029, abortSetRelease)                                                                                 \
    X(1030, getFinalizeTargets)                                                                              \
    X(1031, setFinalizeTarget, int)                                                                          \
    X(1032, startVersionUpload)                                                                              \
    X(1033, enterComponentUpdateConfirmation, bool)

// Responses: the listener operation of the name sends the payload in this order.
#define ZURUSELECTION_RESPONSES(X)                                                                           \
    X(2000, getMedia, IntList)                                                                               \
    X(2001, storeNfsIpAddress, SharedString)                                                                 \
    X(2002, setMedium, int, SharedString, StringList)                                                        \
    X(2003, setRelease, int, SharedString)                                                                   \
    X(2004, getUserDefinedAllowed, bool)                                                                     \
    X(2005, setTargetLanguage, short)                                                                        \
    X(2006, getIncompatibleDevices, StringList, StringList)                                                  \
    X(2008, startVersionUpload, bool)                                                                        \
    X(2014, checkConsistency, int, bool, SharedString, int)                                                  \
    X(2015, abortSetMedium)                                                                                  \
    X(2016, abortSetRelease)                                                                                 \
    X(2017, getFinalizeTargets, IntList)                                                                     \
    X(2018, setFinalizeTarget, int, long long, long long, long long)                                         \
    X(2019, storeFsPath, SharedString)                                                                       \
    X(2020, storeNfsPath, SharedString)                                                                      \
    X(2021, enterComponentUpdateConfirmation)

// Has no rows, so it expands to nothing. It still has to be defined, because the listener's header
// and source both expand it and would not compile otherwise. A row added here takes the response
// form, X(id, name, value types...), and gives the listener one more sender; the proxy's table is
// built from requests and attributes only and stays as it is.
#define ZURUSELECTION_INFORMATIONS(X)

// Attributes: X(id, name, value type); the provider has updateNAME(), the listener
// updateNAME(value, state).
#define ZURUSELECTION_ATTRIBUTES(X)                                                                          \
    X(1, LameClients, StructList<LameClient>)                                                                \
    X(2, Engineering, bool)                                                                                  \
    X(3, UserZuru, bool)                                                                                     \
    X(4, RingNotOK, bool)                                                                                    \
    X(5, EndDownload, bool)                                                                                  \
    X(6, AvailableMedia, signed char)                                                                        \
    X(7, UnitType, int)

// The element of the LameClients attribute: X(type, field), in wire order.
#define ZURUSELECTION_LAMECLIENT_FIELDS(X)                                                                   \
    X(SharedString, name)                                                                                    \
    X(int, value)

#endif

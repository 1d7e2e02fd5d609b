#ifndef ORV_VELMORA_HMI_DSI_SWDLPROGRESS_ZURUPROGRESSTABLE_H
#define ORV_VELMORA_HMI_DSI_SWDLPROGRESS_ZURUPROGRESSTABLE_H

// The ZuruProgress interface, once: the provider base, the proxy, the listener and the
// stand-in HMI are all generated from these rows. A row is X(id, name, value types...).
// The hash equals ZuruDeviceInfo's: only the event ids tell the two apart.

#define ZURUPROGRESS_HASH 0x57F18C24
#define ZURUPROGRESS_REQUEST_BASE 0x0204C000u
#define ZURUPROGRESS_LISTENER_BASE 0x0204C800u

#define ZURUPROGRESS_REQUESTS(X)                                                                             \
    X(1000, getProgressDetails, SharedString)                                                                \
    X(1001, handleUserSelection, int, SharedString, int)                                                     \
    X(1002, handleMediumSelection, int, SharedString, signed char, int)

#define ZURUPROGRESS_RESPONSES(X)                                                                            \
    X(2000, getStaticProgressDetails, int, int, short, SharedString)                                         \
    X(2001, getDynamicProgressDetails, int, signed char, SharedString)

// indicatePopUp: popup number, first text, a flag byte, popup code, detail code, second text.
#define ZURUPROGRESS_INFORMATIONS(X)                                                                         \
    X(3000, indicatePopUp, int, SharedString, signed char, int, int, SharedString)                           \
    X(3001, indicateDismissPopUp, int, SharedString)

#define ZURUPROGRESS_ATTRIBUTES(X)                                                                           \
    X(1, GeneralProgress, Shared<GeneralProgress>)                                                           \
    X(2, DevicesOverviewProgress, StructList<DeviceOverviewProgress>)                                        \
    X(3, TriggerPanel, int)                                                                                  \
    X(4, LostDevices, StringList)                                                                            \
    X(5, OverviewStatus, int)                                                                                \
    X(6, ActiveDevices, StringList)

// Named as the service fills them: modules started (succeeded, failed or running), the
// plan's modules, those succeeded, the plan's modules again, always 0, failed, running.
#define ZURUPROGRESS_GENERALPROGRESS_FIELDS(X)                                                               \
    X(short, started)                                                                                        \
    X(short, modules)                                                                                        \
    X(short, succeeded)                                                                                      \
    X(short, plannedModules)                                                                                 \
    X(short, reserved)                                                                                       \
    X(short, failed)                                                                                         \
    X(short, running)

#define ZURUPROGRESS_DEVICEOVERVIEWPROGRESS_FIELDS(X)                                                        \
    X(SharedString, name)                                                                                    \
    X(int, progress)                                                                                         \
    X(int, state)

#endif

#ifndef KARVEX_SIM_HMI_HMIINTERFACES_H
#define KARVEX_SIM_HMI_HMIINTERFACES_H

#include "bus/event/OrvEvent.h"
#include "sim/hmi/HmiMessage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orv::common::ipc
{
class RpcBuffer;
}

namespace orv::sim::hmi
{

/// A request the HMI can send: its arguments are given as value texts (see FieldText.h).
struct HmiRequestLayout
{
    int methodId;
    std::string name;
    std::string signature; // "int, string", for help texts
    /// The request event (hash, method id, arguments) for the event id; throws
    /// std::invalid_argument for a wrong number of arguments or an unreadable one.
    orv::communication::event::OrvEventPtr (*build)(uint32_t eventId, int32_t hash, int methodId,
                                                    const std::vector<std::string>& arguments);
};

/// A message the service sends: its fields after hash and id, read and rendered.
struct HmiMessageLayout
{
    int id;
    std::string name;
    std::vector<std::string> (*decode)(orv::common::ipc::RpcBuffer& buffer);
};

/// One HMI interface as the stand-in sees it, from the interface's table.
struct HmiInterfaceLayout
{
    std::string name; // "ZuruSelection"
    std::string key;  // "selection"
    int32_t hash;
    uint32_t requestBase; // 0: the service receives nothing on it
    uint32_t listenerBase;
    std::vector<HmiRequestLayout> requests;   // with the attribute-update requests where it has attributes
    std::vector<HmiMessageLayout> responses;  // responses and informations
    std::vector<HmiMessageLayout> attributes; // decode gives value and state

    const HmiRequestLayout* findRequest(const std::string& requestName) const;
    const HmiMessageLayout* findMessage(int id) const;
};

/// ZuruSelection, ZuruProgress, ZuruDeviceInfo, ZuruLogging and MediaBase.
const std::vector<HmiInterfaceLayout>& hmiInterfaces();
/// By name or key, case ignored; null when unknown.
const HmiInterfaceLayout* findInterface(const std::string& nameOrKey);
/// The interface whose listener base the event id carries; null when none.
const HmiInterfaceLayout* interfaceOfListenerId(uint32_t eventId);
/// Code, text and failed id of an exception response.
std::vector<std::string> decodeExceptionResponse(orv::common::ipc::RpcBuffer& buffer);
/// A message the service sent, from its event id and the bytes after it; a frame that
/// cannot be read gives kind "unknown" with the reason as its field.
HmiMessage decodeMessage(uint32_t eventId, const void* pPayload, uint32_t size);
/// The same from a whole frame (event id first), e.g. one a FakeBus recorded.
HmiMessage decodeFrame(const std::vector<unsigned char>& frame);

} // namespace orv::sim::hmi

#endif

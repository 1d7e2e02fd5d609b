// Feeds outside texts and bytes to the identifier parsers: device and module texts come back
// from the HMI, diagnosis and stored files, module identities from the other processor.
// Nothing may crash, and a device text parsed once must print and parse back the same.
#include "metainfo/api/Definitions.h"
#include "metainfo/api/MetaInfoError.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/ipc/RpcBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

using namespace orv::velmora::system::swdownload;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const device::DeviceIdentifier parsed(text);
    if (parsed.getName().find('#') == std::string::npos &&
        device::DeviceIdentifier(parsed.toString()) != parsed)
    {
        std::abort();
    }
    const module::ModuleIdentifier fromKey(text, parsed);
    if (fromKey.getModuleType() > module::MODULE_TYPE_LAST)
    {
        std::abort();
    }
    try
    {
        definitions::toUnsigned(text);
    }
    catch (const definitions::MetaInfoError&)
    {
    }

    std::istringstream stream(text);
    device::DeviceIdentifier fromStream;
    module::ModuleIdentifier moduleFromStream("", fromStream, 0);
    stream >> fromStream >> moduleFromStream;

    std::vector<char> bytes(text.begin(), text.end());
    orv::common::ipc::RpcBuffer buffer;
    buffer.init(bytes.empty() ? nullptr : bytes.data(), static_cast<uint32_t>(bytes.size()));
    try
    {
        device::DeviceIdentifier fromRpc;
        module::ModuleIdentifier moduleFromRpc("", fromRpc, 0);
        buffer >> fromRpc >> moduleFromRpc;
    }
    catch (const std::exception&)
    {
    }
    return 0;
}

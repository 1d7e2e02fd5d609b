#ifndef ORV_SIM_TRUSTEDSVC_ROOTKEYFILE_H
#define ORV_SIM_TRUSTEDSVC_ROOTKEYFILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace orv::sim::trustedsvc
{

/// A public root key as the trusted-services process hands it out: the 128-byte modulus,
/// then the exponent in 32 bytes, both big-endian.
using RootKey = std::vector<uint8_t>;

/// The root key of an RSA-1024 key in a PEM file (public or private); throws
/// std::runtime_error naming the file when it holds no such key.
RootKey readRootKey(const std::string& pemPath);

} // namespace orv::sim::trustedsvc

#endif

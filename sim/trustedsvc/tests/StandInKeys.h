#ifndef KARVEX_SIM_TRUSTEDSVC_TESTS_STANDINKEYS_H
#define KARVEX_SIM_TRUSTEDSVC_TESTS_STANDINKEYS_H

// The key files the stand-in trusted-services process is started with in the tests, and the
// unit's side of the envelope key.

#include "platform/testsupport/TemporaryDirectory.h"

#include <string>

namespace orv::sim::trustedsvc::test
{

/// Both root key pairs (PEM files of fresh RSA-1024 keys, as the simulated unit's builder
/// makes them) and the envelope key file.
struct StandInKeys
{
    StandInKeys();
    orv::test::TemporaryDirectory m_Directory;
    std::string m_Fprk;
    std::string m_Bprk;
    std::string m_EnvelopeKey;
};

/// Made once per program: generating keys is slow.
const StandInKeys& standInKeys();

/// Burns the envelope key of the key file into the simulated fuses, so that the unit's end
/// shares it with the stand-in; the test resets the fuses when done.
void burnEnvelopeKey();

} // namespace orv::sim::trustedsvc::test

#endif

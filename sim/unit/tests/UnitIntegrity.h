// The service's integrity check run directly over the simulated unit's module information files,
// as each start of the service runs it a few minutes after the start.
#ifndef KARVEX_SIM_UNIT_TESTS_UNITINTEGRITY_H
#define KARVEX_SIM_UNIT_TESTS_UNITINTEGRITY_H

#include "control/api/CheckResults.h"

namespace orv::sim::unit::test
{

/// What the check reports to its observers (throws std::runtime_error unless it reports once),
/// verified with the key the unit's trusted services give as the BPRK ("/orv/sim/keys/bprk.pem").
orv::velmora::system::swdownload::utils::IntegrityCheckResult checkUnitIntegrity();

} // namespace orv::sim::unit::test

#endif

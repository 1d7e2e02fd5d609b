// Linked into every test program that runs in a unit root: such a program takes "/orv",
// "/media" and "/tmp" for the unit's own and changes them freely. Started by hand outside a
// unit root they would be the host's, so it ends before any test (or anything else) runs.
#include "sim/unitroot/UnitRootMark.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace
{
__attribute__((constructor)) void refuseOutsideUnitRoot()
{
    if (!orv::sim::unitroot::UnitRootMark::isInside())
    {
        const std::string text = orv::sim::unitroot::UnitRootMark::refusal(
            std::string("this test program (") + program_invocation_short_name + ")");
        std::fprintf(stderr, "%s\n", text.c_str());
        ::_exit(1);
    }
}
} // namespace

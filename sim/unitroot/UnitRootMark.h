#ifndef ORV_SIM_UNITROOT_UNITROOTMARK_H
#define ORV_SIM_UNITROOT_UNITROOTMARK_H

#include <string>

namespace orv::sim::unitroot
{

/**
 * The mark of a unit root: a file at its top that the unit-root runner writes when it prepares
 * the root, and that a host's own "/" does not hold by accident. A program that takes "/orv",
 * "/media" and "/tmp" for the unit's own (the simulated unit, the tests that run in a unit root)
 * checks it before it touches anything: started by hand on the host, those would be the host's.
 */
class UnitRootMark
{
public:
    /// The mark's name at the top of the root.
    static const char* const FILE_NAME;

    /// Marks root as a unit root (an existing mark is kept); throws std::runtime_error.
    static void write(const std::string& root);
    /// Whether root carries the mark: a regular file (not a link) with the mark's text.
    static bool isMarked(const std::string& root);
    /// Whether "/" of this process is a unit root.
    static bool isInside() { return isMarked("/"); }
    /// Why what refuses to run here, and how to run it instead.
    static std::string refusal(const std::string& what);
    /// Throws std::runtime_error with the refusal when "/" of this process is not a unit root.
    static void requireInside(const std::string& what);
};

} // namespace orv::sim::unitroot

#endif

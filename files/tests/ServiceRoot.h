#ifndef KARVEX_FILES_TESTS_SERVICEROOT_H
#define KARVEX_FILES_TESTS_SERVICEROOT_H

#include <string>
#include <vector>

namespace orv::test
{

class HeldOldFileSweep;

/**
 * A root folder for the service's side below the sweep's scratch folder: the scratch folder's medium
 * and partition bound at the paths they have below the scratch folder, and the machine's /proc and
 * /sys, in the test's own mount namespace, for as long as it lives.
 */
class ServiceRoot
{
public:
    explicit ServiceRoot(const HeldOldFileSweep& sweep);
    ~ServiceRoot();
    ServiceRoot(const ServiceRoot&) = delete;
    ServiceRoot& operator=(const ServiceRoot&) = delete;

    const std::string& path() const { return m_Root; }
    /// Empty, or why the machine gives no such root.
    const std::string& whyNot() const { return m_WhyNot; }

private:
    std::string m_Root;
    std::string m_WhyNot;
    std::vector<std::string> m_Mounted;
};

} // namespace orv::test

#endif

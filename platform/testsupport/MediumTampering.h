#ifndef PLATFORM_TESTSUPPORT_MEDIUMTAMPERING_H
#define PLATFORM_TESTSUPPORT_MEDIUMTAMPERING_H

#include <string>

namespace orv::test
{

/**
 * What somebody with the medium in hand does to a payload file once its check has read it:
 * the bytes a consumer uses afterwards must still be the ones that passed the check.
 */
enum class Tampering
{
    Tail,    ///< bytes appended after the file's signed end
    InPlace, ///< the file's own bytes overwritten from offset 0 (same inode, same descriptor)
    Renamed  ///< a new file renamed over the name (a second open by name sees it)
};

/// The three kinds, for tables of cases.
constexpr Tampering ALL_TAMPERINGS[] = {Tampering::Tail, Tampering::InPlace, Tampering::Renamed};

/// "Tail", "InPlace", "Renamed": names of parameterised cases.
const char* nameOf(Tampering how);

/**
 * Does it to the file at path: Tail appends bytes, InPlace writes bytes over the start of the
 * file (growing it when they are longer), Renamed renames a file holding only bytes over path.
 * Fails the calling test (ADD_FAILURE) when the file system refuses.
 */
void tamper(const std::string& path, Tampering how, const std::string& bytes);

} // namespace orv::test

#endif

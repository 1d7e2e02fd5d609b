#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::device
{
class DeviceIdentifier;
}
namespace orv::velmora::system::swdownload::module
{
class ModuleIdentifier;
}

namespace orv::velmora::system::swdownload::metainfo
{

/**
 * One line of a module information file. Leading blanks and tabs are skipped; "#" there
 * starts a comment. The key runs to the first blank, tab or "="; blanks and tabs may stand
 * around the required "=". A value in double quotes runs to the next quote not preceded by a
 * backslash (the backslash stays; what follows the closing quote is ignored); any other
 * value runs to the first "#" or the line's end, without trailing blanks and tabs. A line
 * feed or carriage return ends the line.
 *
 * True when the line gives a key and a value: both then point into the line, which is cut
 * by zero bytes after each. False for an empty, blank or comment line, a line without "=",
 * with nothing but blanks after it, or with an unclosed quote.
 */
bool parseKeyValueLine(char* line, char** key, char** value);

/**
 * The version number at the start of text: "0x" (or "0X") and hexadecimal digits; else
 * MAJOR alone unscaled, or MAJOR.MINOR[.PATCH] as
 *     (MAJOR % 4000) * 1000000 + (MINOR % 1000) * 1000 + PATCH % 1000
 * so 12 gives 12, 12.3 gives 12003000, 1.2.3 gives 1002003 and 0x1F gives 31. Missing digits
 * count 0, long digit runs wrap modulo 2^32, whatever follows is ignored.
 */
uint32_t parseVersionNumber(const char* text);

/**
 * The version of one module information file, decided by its first key/value line alone
 * (only its first 287 characters are parsed): "Version" gives its value as a version number,
 * "BinaryVersionFile" the version section of that program or library (".orvjversion", else
 * ".orvversion"; none at all gives 0). False when the file cannot be read, has no key/value
 * line, the first one has another key, or the program's sections cannot be read. The version
 * is stored only when the pointer is not null.
 */
bool readModuleVersion(const std::string& path, uint32_t* version);

/**
 * The information files of the modules installed on the unit ("NAME.info" in
 * "/orv/etc/swdownload/modules") and the versions they give. Stateless; any thread.
 */
class ModuleInfoReader
{
public:
    ModuleInfoReader() = delete;

    /// "/orv/etc/swdownload/modules" behind the internal path prefix.
    static std::string getModuleInfoFolder();

    /**
     * The full paths of the folder's "*.info" entries, sorted by name, so that every reader
     * visits them in the same order whatever the order of the folder.
     */
    static std::vector<std::string> listModuleInfoFiles();

    /// The text between the last "/" and the last "." of path; false when no "." follows the
    /// last "/".
    static bool getModuleName(const std::string& path, std::string& moduleName);

    /**
     * Opens a module information file for reading: a regular file, never through a link at
     * its own name, and never waiting on a pipe or a device. Null when it cannot be opened.
     */
    static std::FILE* openInfoFile(const std::string& path);

    /**
     * Reads the next line (without its line feed) of file, keeping at most keep characters of
     * it in line; length is the whole line's length. A long line is consumed whole, so its
     * rest is never taken for the next line. False at the end of the file.
     */
    static bool readLine(std::FILE* file, std::string& line, std::size_t keep, std::size_t& length);

    /// Appends an application module (type 2) of the device and hardware index for each
    /// information file whose version can be read, in list order.
    static void readModuleVersions(const device::DeviceIdentifier& device, uint8_t hardwareIndex,
                                   std::vector<module::ModuleIdentifier>& versions);
};

} // namespace orv::velmora::system::swdownload::metainfo

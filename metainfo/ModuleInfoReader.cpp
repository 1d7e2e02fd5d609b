/*
 * Finds the module information files in one folder of the unit and turns each into a module name
 * and a version number. readModuleVersions drives it: the file name gives the module, while
 * readModuleVersion takes lines from readLine, splits them with parseKeyValueLine and converts the
 * version text with parseVersionNumber. That text stands in the file itself or in a section of the
 * binary it names. A file that yields no version is skipped.
 */
#include "metainfo/ModuleInfoReader.h"

#include "files/FileSystem.h"
#include "files/LinkFreePath.h"
#include "metainfo/api/module/DeviceIdentifier.h"
#include "metainfo/api/module/ModuleIdentifier.h"
#include "platform/common/utils/FileUtils.h"
#include "state/api/ServicePaths.h"

#include <exception>
#include <memory>
#include <strings.h>
#include <unistd.h>

namespace orv::velmora::system::swdownload::metainfo
{

namespace
{

// The first key/value line of a file is parsed from a buffer of this size (its terminator
// included).
const std::size_t VERSION_LINE_BUFFER = 288;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The zero byte counts as an end, so the scans below stop at the string's terminator. So does a
// carriage return, because readLine strips only the line feed.
bool isLineEnd(char c)
{
    return c == '\0' || c == '\n' || c == '\r';
}

struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

// Works in place but writes nothing, neither cuts nor results, until the whole line has passed, so
// a false return leaves the caller's data as it was. The line Version = "1.2" # x gives the key
// Version and the value 1.2.
bool parseKeyValueLine(char* line, char** key, char** value)
{
    if (line == nullptr || key == nullptr || value == nullptr)
    {
        return false;
    }
    char* p = line;
    while (isBlank(*p))
    {
        ++p;
    }
    if (isLineEnd(*p) || *p == '#')
    {
        return false;
    }
    char* const keyStart = p;
    while (!isLineEnd(*p) && !isBlank(*p) && *p != '=')
    {
        ++p;
    }
    // Only remembered here: the key may end right at the "=", and a zero byte written now would
    // hide it from the test below.
    char* const keyEnd = p;
    while (isBlank(*p))
    {
        ++p;
    }
    if (*p != '=')
    {
        return false;
    }
    ++p;
    while (isBlank(*p))
    {
        ++p;
    }
    if (isLineEnd(*p))
    {
        return false;
    }
    char* valueStart = p;
    char* valueEnd = nullptr;
    if (*p == '"')
    {
        valueStart = ++p;
        // The quote before the value stands in front of p, so p[-1] is always readable.
        while (!isLineEnd(*p) && !(*p == '"' && p[-1] != '\\'))
        {
            ++p;
        }
        if (*p != '"')
        {
            return false;
        }
        valueEnd = p;
    }
    else
    {
        // A "#" as the first character after the "=" stops this loop at once and gives an empty
        // value, not a failure.
        while (!isLineEnd(*p) && *p != '#')
        {
            ++p;
        }
        valueEnd = p;
        while (valueEnd > valueStart && isBlank(valueEnd[-1]))
        {
            --valueEnd;
        }
    }
    *keyEnd = '\0';
    *valueEnd = '\0';
    *key = keyStart;
    *value = valueStart;
    return true;
}

uint32_t parseVersionNumber(const char* text)
{
    if (text == nullptr)
    {
        return 0;
    }
    const auto digits = [&text]()
    {
        uint32_t number = 0;
        while (*text >= '0' && *text <= '9')
        {
            number = number * 10u + static_cast<uint32_t>(*text - '0');
            ++text;
        }
        return number;
    };
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        text += 2;
        uint32_t number = 0;
        // More than eight digits push the leading ones out: 0x123456789 gives 0x23456789.
        for (;; ++text)
        {
            const char c = *text;
            uint32_t digit = 0;
            if (c >= '0' && c <= '9')
            {
                digit = static_cast<uint32_t>(c - '0');
            }
            else if (c >= 'a' && c <= 'f')
            {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            }
            else if (c >= 'A' && c <= 'F')
            {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            }
            else
            {
                return number;
            }
            number = number * 16u + digit;
        }
    }
    const uint32_t major = digits();
    // A number without a dot stays unscaled, so 12 ranks below 1.0, which gives 1000000.
    if (*text != '.')
    {
        return major;
    }
    ++text;
    const uint32_t minor = digits();
    // The remainders keep each part in its own decimal places and the sum within 32 bits, at most
    // 3999999999. For 1.1234.5 the minor part becomes 234 and the result 1234005.
    uint32_t version = (major % 4000u) * 1000000u + (minor % 1000u) * 1000u;
    if (*text == '.')
    {
        ++text;
        version += digits() % 1000u;
    }
    return version;
}

bool readModuleVersion(const std::string& path, uint32_t* version)
{
    const std::unique_ptr<std::FILE, FileCloser> file(ModuleInfoReader::openInfoFile(path));
    if (!file)
    {
        return false;
    }
    std::string line;
    std::size_t length = 0;
    while (ModuleInfoReader::readLine(file.get(), line, VERSION_LINE_BUFFER - 1, length))
    {
        char* key = nullptr;
        char* value = nullptr;
        // Lines that do not parse are passed over; the first one that does settles the result, as
        // every branch below returns.
        if (!parseKeyValueLine(&line[0], &key, &value))
        {
            continue;
        }
        uint32_t number = 0;
        if (::strcasecmp(key, "Version") == 0)
        {
            number = parseVersionNumber(value);
        }
        else if (::strcasecmp(key, "BinaryVersionFile") == 0)
        {
            const std::string binary = api::getInternalPathPrefix() + value;
            std::string text;
            try
            {
                // An exception from either section read is a failure, while empty text from both
                // is parsed as 0 and succeeds.
                text = utils::readJVersionSection(binary);
                if (text.empty())
                {
                    text = utils::readVersionSection(binary);
                }
            }
            catch (const std::exception&)
            {
                return false;
            }
            number = parseVersionNumber(text.c_str());
        }
        else
        {
            return false;
        }
        if (version != nullptr)
        {
            *version = number;
        }
        return true;
    }
    return false;
}

std::string ModuleInfoReader::getModuleInfoFolder()
{
    return api::getInternalPathPrefix() + "/orv/etc/swdownload/modules";
}

std::vector<std::string> ModuleInfoReader::listModuleInfoFiles()
{
    // The framework's listing sorts the names of one folder.
    std::vector<std::string> files;
    orv::common::utils::findFiles(getModuleInfoFolder(), "*.info", files, false, false);
    return files;
}

bool ModuleInfoReader::getModuleName(const std::string& path, std::string& moduleName)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string::size_type dot = path.rfind('.');
    // The last dot has to belong to the file name: /a.b/c fails, while /a/x.y.info gives x.y.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    {
        return false;
    }
    const std::string::size_type start = slash == std::string::npos ? 0 : slash + 1;
    moduleName = path.substr(start, dot - start);
    return true;
}

std::FILE* ModuleInfoReader::openInfoFile(const std::string& path)
{
    // The folder is the unit's own; only the file's name may be a link an update left.
    const std::string::size_type slash = path.rfind('/');
    // The folder and the name are passed on separately: a.info becomes "." and a.info, /a.info
    // becomes "/" and a.info.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int fd = utils::LinkFreePath::openForReading(folder, name);
    if (fd < 0)
    {
        return nullptr;
    }
    // On success the stream owns the descriptor and the caller's fclose ends both; on failure the
    // descriptor still has to be closed here.
    std::FILE* const file = ::fdopen(fd, "r");
    if (file == nullptr)
    {
        ::close(fd);
    }
    return file;
}

bool ModuleInfoReader::readLine(std::FILE* file, std::string& line, std::size_t keep, std::size_t& length)
{
    line.clear();
    length = 0;
    // Kept as int so that a byte 0xFF stays different from EOF. This first read alone tells the
    // end of the file from an empty line, which returns true with length 0.
    int c = std::getc(file);
    if (c == EOF)
    {
        return false;
    }
    for (; c != EOF && c != '\n'; c = std::getc(file))
    {
        if (length < keep)
        {
            line += static_cast<char>(c);
        }
        ++length;
    }
    return true;
}

void ModuleInfoReader::readModuleVersions(const device::DeviceIdentifier& device, uint8_t hardwareIndex,
                                          std::vector<module::ModuleIdentifier>& versions)
{
    for (const std::string& path : listModuleInfoFiles())
    {
        std::string name;
        uint32_t version = 0;
        if (getModuleName(path, name) && readModuleVersion(path, &version))
        {
            // A version of 0 is appended like any other; only a failed name or version read leaves
            // a file out.
            versions.emplace_back(name, device, hardwareIndex, version, module::MODULE_TYPE_APPLICATION);
        }
    }
}

} // namespace orv::velmora::system::swdownload::metainfo

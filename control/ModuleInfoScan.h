#ifndef KARVEX_CONTROL_MODULEINFOSCAN_H
#define KARVEX_CONTROL_MODULEINFOSCAN_H

#include "files/crypto/CryptoLib.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orv::velmora::system::swdownload::utils
{

/**
 * Reads one installed module's information file line by line: hashes its signed text, finds
 * the files it names with their given hash values, and takes its signature. What a line asks
 * to be verified goes to the handler as it is read. Lines are read with a bound, so a huge
 * line costs no memory; a line of 1024 or more characters is left out of the signed text.
 */
class ModuleInfoScan
{
public:
    static constexpr std::size_t MAX_LINE = 1024;
    static constexpr std::size_t MAX_FILE_NAME = 255;

    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void onLongLine(std::size_t length, uint16_t lineNumber) = 0;
        virtual void onChecksumWithoutFile(uint16_t lineNumber) = 0;
        /// The file with the hash value given for it (value: the text as written).
        virtual void onHashStep(const std::string& file, const std::vector<uint8_t>& given,
                                const std::string& value) = 0;
        /// A file without a given hash value: its own signature section decides.
        virtual void onElfStep(const std::string& file) = 0;
    };

    struct Result
    {
        orv::velmora::cryptolib::Sha1Handle sha1; // running hash of the signed text
        bool hashOk = true;
        std::vector<uint8_t> signature; // empty: no signature line, or nothing decoded
    };

    static Result scan(std::FILE* file, Handler& handler);
};

} // namespace orv::velmora::system::swdownload::utils

#endif

#ifndef KARVEX_FILES_ARCHIVE_WRAPPERHEADER_H
#define KARVEX_FILES_ARCHIVE_WRAPPERHEADER_H

#include <cstdint>

namespace orv::velmora::system::swdownload::utils
{

/**
 * The header of a deflate stream's wrapper, gzip or zlib as its first byte tells, read in pieces
 * of any size. A gzip member's: its ten fixed bytes, then the extra field, the name and the
 * comment its flags announce, then the header's own checksum when it has one; nothing of it is
 * kept but what the next byte needs, so a name of any length costs no memory. A zlib stream's:
 * its two bytes and their check; one that asks for a preset dictionary is refused, as none is
 * ever given.
 */
class WrapperHeader
{
public:
    /// Takes the bytes of data that belong to the header, their count in taken (at most count).
    /// False for a header that is neither gzip's nor zlib's, names a method other than deflate,
    /// sets a flag gzip does not know, fails its check or asks for a dictionary.
    bool take(const uint8_t* data, uint32_t count, uint32_t& taken);
    /// The whole header came; what follows it is the compressed data.
    bool isWhole() const { return m_Step == Step::Whole; }
    /// Told by the first byte: gzip's trailer is a CRC-32 and the length, zlib's an Adler-32.
    bool isGzip() const { return m_Gzip; }
    void reset() { *this = WrapperHeader(); }

private:
    enum class Step
    {
        Fixed,
        ExtraLength,
        Extra,
        Name,
        Comment,
        Check,
        Whole
    };
    void after(Step ended);

    Step m_Step = Step::Fixed;
    bool m_Gzip = false;
    uint8_t m_Flags = 0;
    uint32_t m_Had = 0;       // bytes of the present step's fixed field already taken
    uint8_t m_Field[10] = {}; // that field's bytes
    uint32_t m_ExtraLeft = 0;
    uint32_t m_Crc = 0; // of every header byte before the checksum
};

} // namespace orv::velmora::system::swdownload::utils

#endif

/*
 * Builds tar archives in memory, compresses them, and reads directory trees back as maps that
 * tests can compare. An archive is a run of tarEntry results closed by tarEnd, passed through gzip
 * if wanted, and feedInPieces hands it to a consumer. The builders do not check their fields, so
 * malformed entries can be made too.
 */
#include "files/tests/TarFixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <zlib.h>

namespace orv::test
{

namespace
{
// Replaces as many bytes as it writes, so the block keeps its length; longer text is cut to width
// and then has no closing NUL.
void putText(std::string& block, std::size_t offset, std::size_t width, const std::string& text)
{
    block.replace(offset, std::min(width, text.size()), text.substr(0, width));
}

// Writes width - 1 zero-padded digits and leaves the last byte as the block's NUL: 0644 in a width
// of 8 becomes "0000644".
void putOctal(std::string& block, std::size_t offset, std::size_t width, uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    putText(block, offset, width - 1, text);
}

std::string readAll(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

std::string tarHeader(const TarEntryFields& fields)
{
    std::string block(512, '\0');
    putText(block, 0, 100, fields.name);
    putOctal(block, 100, 8, 0644);
    putOctal(block, 108, 8, 1000);
    putOctal(block, 116, 8, 1000);
    if (fields.sizeField.empty())
    {
        putOctal(block, 124, 12, fields.content.size());
    }
    else
    {
        // The raw field must be exactly 12 bytes, or every later field would shift.
        block.replace(124, 12, fields.sizeField);
    }
    putOctal(block, 136, 12, 1700000000);
    block[156] = fields.typeflag;
    putText(block, 157, 100, fields.linkname);
    block.replace(257, 6, fields.magic);
    putText(block, 263, 2, "00");
    putText(block, 265, 32, "user");
    putText(block, 297, 32, "group");
    putText(block, 345, 155, fields.prefix);
    // The checksum counts its own field as eight spaces, so this comes after all other fields are
    // set.
    block.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char byte : block)
    {
        sum += byte;
    }
    char text[8];
    // Six digits are enough: 512 bytes of 255 sum to 130560, which is 377000 in octal.
    std::snprintf(text, sizeof(text), "%06o", sum);
    block.replace(148, 7, std::string(text, 6) + '\0');
    return block;
}

std::string tarEntry(const TarEntryFields& fields)
{
    std::string entry = tarHeader(fields) + fields.content;
    // The outer modulo spares full blocks: 513 bytes get 511 zeros, 512 get none.
    entry.append((512 - fields.content.size() % 512) % 512, '\0');
    return entry;
}

std::string tarEnd()
{
    return std::string(1024, '\0');
}

std::string gzip(const std::string& data, int windowBits)
{
    z_stream stream = {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound covers the worst case, so the single deflate call below can finish the stream.
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // Ends the stream before the result is checked, so the throw leaks nothing.
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
    {
        throw std::runtime_error("deflate failed");
    }
    out.resize(stream.total_out);
    return out;
}

int runCommand(const std::string& command)
{
    const int status = std::system(command.c_str());
    // A shell ended by a signal, or one that could not be started as a process, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> snapshotTree(const std::string& root)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    // Looks at root itself, so a dangling link counts as existing; a missing root gives the same
    // empty map as an empty folder.
    if (!fs::exists(fs::symlink_status(root)))
    {
        return tree;
    }
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    {
        const std::string relative = it->path().lexically_relative(root).string();
        const fs::file_status status = it->symlink_status();
        // The status is the link's own, so a link to a folder is recorded as a link, and the
        // iterator does not descend into it.
        if (fs::is_symlink(status))
        {
            tree[relative] = "l:" + fs::read_symlink(it->path()).string();
        }
        else if (fs::is_directory(status))
        {
            tree[relative] = "d";
        }
        else
        {
            tree[relative] = "f:" + readAll(it->path());
        }
    }
    return tree;
}

unsigned modeOf(const std::string& path)
{
    struct stat status = {};
    if (::lstat(path.c_str(), &status) != 0)
    {
        // A failed lstat looks the same as a path with no permission bits.
        return 0;
    }
    return status.st_mode & 07777;
}

void feedInPieces(const std::string& archive, const std::function<uint32_t()>& nextSize,
                  const std::function<void(const uint8_t*, uint32_t)>& process)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(archive.data());
    std::size_t done = 0;
    while (done < archive.size())
    {
        // A size of 0 is raised to 1, or the loop would not advance; the last piece is cut to the
        // rest: 1500 bytes at 700 give 700, 700 and 100.
        const std::size_t piece =
            std::min<std::size_t>(std::max<uint32_t>(nextSize(), 1), archive.size() - done);
        process(bytes + done, static_cast<uint32_t>(piece));
        done += piece;
    }
}

} // namespace orv::test

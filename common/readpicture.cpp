#include "common/enginecommon.h"
#include "common/moveall.h"
#include "common/picturecodecs.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platefind {
namespace {

const char* const unreadable = "not a picture that can be read";

// The formats photos are kept in, by the first bytes of their files, and
// their decoders. Only these are read: a folder would fail in the image
// library, a named pipe or a device block it or never end, and its other
// decoders trust their headers too far (a DICOM file of 4 KB made it
// allocate 3 GB).
struct signature {
    std::size_t offset;
    const char* bytes;
    std::size_t length;
};
struct photoformat {
    signature first, second;
    decodedpicture (*decode)(const std::string& bytes, std::size_t largest);
};
const photoformat photoformats[] = {
    {{0, "\xFF\xD8\xFF", 3}, {}, decodejpeg},
    {{0, "\x89PNG\r\n\x1A\n", 8}, {}, decodepng},
    {{0, "II*\0", 4}, {}, decodetiff},  // little-endian
    {{0, "MM\0*", 4}, {}, decodetiff},  // big-endian
    {{0, "BM", 2}, {}, decodebmp},
    {{0, "RIFF", 4}, {8, "WEBP", 4}, decodewebp},
};

// The whole of a regular file; false when it is none or cannot be read.
bool readregularfile(const std::string& path, std::string& bytes)
{
    // Not blocked by a named pipe nobody writes to; a regular file reads as ever.
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return false;
    struct stat status {};
    bool read = ::fstat(file, &status) == 0 && S_ISREG(status.st_mode);
    if (read) {
        bytes.resize(static_cast<std::size_t>(status.st_size));
        read = moveall(bytes.size(), [&](std::size_t offset, std::size_t left) {
            return ::read(file, bytes.data() + offset, left);
        });
    }
    ::close(file);
    return read;
}

const photoformat* formatof(const std::string& bytes)
{
    const auto matches = [&](const signature& part) {
        return part.length == 0 || (part.offset + part.length <= bytes.size() &&
                                    bytes.compare(part.offset, part.length, part.bytes, part.length) == 0);
    };
    for (const photoformat& format : photoformats)
        if (matches(format.first) && matches(format.second))
            return &format;
    return nullptr;
}

}  // namespace

bool ispicturestart(const std::string& bytes)
{
    return formatof(bytes) != nullptr;
}

std::string toolarge(std::uint64_t width, std::uint64_t height, std::size_t largest)
{
    int bits = 0;
    while (bits < 63 && (std::size_t{1} << bits) < largest)
        ++bits;
    const std::string limit =
        (std::size_t{1} << bits) == largest ? "2^" + std::to_string(bits) : std::to_string(largest);
    return "too large: " + std::to_string(width) + " x " + std::to_string(height) + " pixels, at most " + limit;
}

loadedpicture readpicturefile(const std::string& path)
{
    std::string bytes;
    if (!readregularfile(path, bytes))
        bytes.clear();
    return readpicturebytes(bytes);
}

loadedpicture readpicturebytes(const std::string& bytes, std::size_t largest)
{
    largest = std::min(largest, largestpicture);
    const photoformat* format = formatof(bytes);
    decodedpicture decoded;
    try {
        if (format)
            decoded = format->decode(bytes, largest);
    } catch (const cv::Exception&) {
        // The image library's own size limit throws rather than failing the
        // read: no pixels.
    }
    loadedpicture read;
    if (decoded.pixels.empty() || decoded.pixels.total() == 0) {
        read.problem = decoded.width * decoded.height > largest ? toolarge(decoded.width, decoded.height, largest)
                                                                : unreadable;
        return read;
    }
    read.pixels = decoded.pixels;
    if (!decoded.damage.empty())
        read.warning = "the picture is damaged: " + decoded.damage;
    return read;
}

cv::Mat readpicture(const std::string& path)
{
    return readpicturefile(path).pixels;
}

}  // namespace platefind

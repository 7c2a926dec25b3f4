#include "common/picturecodecs.h"

#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <cstring>
#include <memory>

namespace platefind {
namespace {

// The file's bytes as libtiff's client file.
struct tiffsource {
    const std::string& bytes;
    toff_t at;
};

tsize_t readsource(thandle_t handle, tdata_t out, tsize_t length)
{
    auto* source = static_cast<tiffsource*>(handle);
    const toff_t left = source->at < source->bytes.size() ? source->bytes.size() - source->at : 0;
    const std::size_t count = std::min<toff_t>(left, static_cast<toff_t>(length));
    std::memcpy(out, source->bytes.data() + source->at, count);
    source->at += count;
    return static_cast<tsize_t>(count);
}

tsize_t writenothing(thandle_t, tdata_t, tsize_t)
{
    return 0;
}

toff_t seeksource(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<tiffsource*>(handle);
    const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
    source->at = base + offset;
    return source->at;
}

int closenothing(thandle_t)
{
    return 0;
}

toff_t sourcesize(thandle_t handle)
{
    return static_cast<tiffsource*>(handle)->bytes.size();
}

// The handlers of this one file: nothing printed, and libtiff's process-wide
// handlers (the image library's among them) not called.
int keepsilent(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct closetiff {
    void operator()(TIFF* file) const { TIFFClose(file); }
};
struct freeoptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

// The image library reads 8-bit pictures through libtiff's RGBA interface,
// which turns every layout (grey, palette, 16 bits, CMYK, YCbCr) into 8-bit
// RGBA the same way; rows come top first. Where the data is damaged the
// library goes on with whatever its buffers held; such a file is refused.
decodedpicture decodetiff(const std::string& bytes, std::size_t largest)
{
    decodedpicture decoded;
    const std::unique_ptr<TIFFOpenOptions, freeoptions> options(TIFFOpenOptionsAlloc());
    if (!options)
        return decoded;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepsilent, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepsilent, nullptr);
    tiffsource source{bytes, 0};
    const std::unique_ptr<TIFF, closetiff> file(TIFFClientOpenExt("picture", "rm", &source, readsource, writenothing,
                                                                  seeksource, closenothing, sourcesize, nullptr,
                                                                  nullptr, options.get()));
    std::uint32_t width = 0, height = 0;
    if (!file || !TIFFGetField(file.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(file.get(), TIFFTAG_IMAGELENGTH, &height))
        return decoded;
    decoded.width = width;
    decoded.height = height;
    char reason[1024];
    if (width == 0 || height == 0 || decoded.width * decoded.height > largest || !TIFFRGBAImageOK(file.get(), reason))
        return decoded;
    cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
    if (!TIFFReadRGBAImageOriented(file.get(), width, height, rgba.ptr<std::uint32_t>(), ORIENTATION_TOPLEFT, 1))
        return decoded;
    cv::cvtColor(rgba, decoded.pixels, cv::COLOR_RGBA2BGR);
    return decoded;
}

}  // namespace platefind

// platepeak LIBRARY PICTURE FOLDER: the peak heap memory of one getlicplate
// call of the engine LIBRARY on PICTURE, beside the decoded photo's size and
// the peak of cv::imread alone, the floor of every run. Prints
// "PEAKBYTES DECODEDBYTES READPEAKBYTES" on standard output.
//
// The program puts itself in front of the C library's allocator: every
// malloc, calloc, realloc, aligned allocation and free of the process (the
// engine's, OpenCV's, libjpeg's and operator new's alike) passes through the
// counters below. The peak is the most bytes live at once during the call,
// less those live before it; a first call beforehand lets the libraries make
// their lasting state (codec tables, thread pool) outside the measurement.
// Single-threaded: the image library's worker threads would add their own
// buffers.
#include "common/enginebinding.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<long long> livebytes{0};
std::atomic<long long> peakbytes{0};

void* counted(void* block)
{
    if (block) {
        const long long now = livebytes += static_cast<long long>(malloc_usable_size(block));
        long long seen = peakbytes.load();
        while (now > seen && !peakbytes.compare_exchange_weak(seen, now)) {
        }
    }
    return block;
}

void uncount(void* block)
{
    if (block)
        livebytes -= static_cast<long long>(malloc_usable_size(block));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return counted(__libc_malloc(size)); }
void* calloc(std::size_t count, std::size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* block)
{
    uncount(block);
    __libc_free(block);
}
void* realloc(void* block, std::size_t size)
{
    const long long before = block ? static_cast<long long>(malloc_usable_size(block)) : 0;
    void* moved = __libc_realloc(block, size);
    if (moved || size == 0)
        livebytes -= before;
    return counted(moved);
}
void* memalign(std::size_t alignment, std::size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    void* block = memalign(alignment, size);
    if (!block)
        return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(std::size_t size) { return memalign(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), size); }

}  // extern "C"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: platepeak LIBRARY PICTURE FOLDER\n");
        return 2;
    }
    cv::setNumThreads(1);
    platefind::boundengine engine = platefind::bindengine(argv[1]);
    if (!engine.entry) {
        std::fprintf(stderr, "platepeak: %s\n", engine.error.c_str());
        return 1;
    }
    long long decoded = 0;
    {
        const cv::Mat picture = cv::imread(argv[2], cv::IMREAD_COLOR);
        decoded = static_cast<long long>(picture.total() * picture.elemSize());
    }
    if (decoded == 0) {
        std::fprintf(stderr, "platepeak: cannot read %s\n", argv[2]);
        return 1;
    }
    const platefind::maskedtraps masked;
    engine.entry(argv[2], argv[3]);

    long long before = livebytes.load();
    peakbytes = before;
    engine.entry(argv[2], argv[3]);
    const long long run = peakbytes.load() - before;

    before = livebytes.load();
    peakbytes = before;
    cv::imread(argv[2], cv::IMREAD_COLOR).release();
    const long long reading = peakbytes.load() - before;
    std::printf("%lld %lld %lld\n", run, decoded, reading);
    platefind::releaseengine(engine);
    return 0;
}

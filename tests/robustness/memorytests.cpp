// Many calls in one process: whatever a run allocates is released again, so
// the heap in use stays flat.
#include "tests/robustness/robustness.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define PLATEVIEW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLATEVIEW_ASAN 1
#endif
#endif

#ifdef PLATEVIEW_ASAN
// The sanitizer runtime's own count (its header comes with clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace robustness;

// Bytes allocated and not yet freed in this process. Under AddressSanitizer
// its own allocator counts them (freed blocks wait in its quarantine and
// would look like growth in the resident size).
std::size_t heapinuse()
{
#ifdef PLATEVIEW_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

constexpr int warmup = 20;    // calls: the library sets up its thread pool and caches once
constexpr int calls = 1000;   // calls measured
constexpr std::size_t allowance = 1 << 20;  // bytes: a leak of 1 KiB per call would pass it

TEST(memory, athousandcallsleavetheheapflat)
{
    testhelpers::tempfolder sandbox;
    const std::string picture = sandbox.file("car.png");
    testhelpers::writebytes(picture, encode(".png", platepicture()));
    for (const engine& e : engines) {
        SCOPED_TRACE(e.name);
        const testhelpers::engineentry entry = testhelpers::loadengine(testhelpers::builtfile(e.library));
        ASSERT_NE(entry, nullptr);
        const std::string folder = sandbox.prefix();
        for (int i = 0; i < warmup; ++i)
            ASSERT_EQ(entry(picture.c_str(), folder.c_str()), 1);
        const std::size_t before = heapinuse();
        int completed = 0;
        for (int i = 0; i < calls; ++i)
            completed += entry(picture.c_str(), folder.c_str()) == 1;
        const std::size_t after = heapinuse();
        EXPECT_EQ(completed, calls);
        EXPECT_LT(after, before + allowance) << "grew by " << (after - before) << " bytes";
        EXPECT_EQ(cropfiles(sandbox.path(), e).size(), 1u);
    }
}

}  // namespace

// Moving a whole buffer through read- or write-like calls, which may move
// fewer bytes than asked or be interrupted by a signal before moving any.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace platefind {

// Repeats step(offset, left), which moves up to `left` bytes from `offset` on
// and returns how many it moved or -1 with errno set, until all `size` bytes
// have moved; a step interrupted by a signal (EINTR) is taken again. False at
// the end of the stream (a step that moves nothing) or on an error.
template <typename transfer>
bool moveall(std::size_t size, transfer step)
{
    for (std::size_t offset = 0; offset < size;) {
        const ssize_t moved = step(offset, size - offset);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return false;
        offset += static_cast<std::size_t>(moved);
    }
    return true;
}

}  // namespace platefind

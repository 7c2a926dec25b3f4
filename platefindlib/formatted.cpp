/*
 * Measures the formatted text first, then prints it into a string of exactly that length.
 */
#include "platefindlib/formatted.h"

#include <cstdarg>
#include <cstdio>

namespace platefind {

std::string formatted(const char* format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list measuring;
    // The measuring pass uses up its list, so the printing pass needs its own.
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace platefind

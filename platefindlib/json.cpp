/*
 * Turns text, numbers and times into the strings that JSON output is put together from. Text is
 * walked one UTF-8 sequence at a time, and the checked length of each sequence decides whether it
 * is copied, escaped or replaced. Both number overloads share one template, and nothing is kept
 * between calls.
 */
#include "platefindlib/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platefind {
namespace {

// The length of the UTF-8 sequence starting at `at`, or 0 when it is not one
// (overlong forms, surrogates and values beyond U+10FFFF included).
std::size_t utf8length(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned value;
    if (lead < 0x80)
        return 1;
    // C0 and C1 are left out because they could only start overlong two-byte forms, so the
    // overlong check after the loop needs lengths 3 and 4 only. Stray continuation bytes, 80 to
    // BF, end in the 0 below too.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, value = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, value = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, value = lead & 0x07u;
    else
        return 0;
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3Fu);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

}  // namespace

std::string jsonstring(const std::string& text)
{
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const std::size_t length = utf8length(text, at);
        if (length == 0) {
            // Only one byte is skipped, so the scan picks up at the next one: a cut-off E2 82 at
            // the end of the text gives two replacements.
            out += "\\ufffd";
            ++at;
            continue;
        }
        at += length;
        if (length > 1) {
            out.append(text, at - length, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// The shortest digits that read back as the same value.
template <typename real>
std::string shortest(real value)
{
    if (!std::isfinite(value))
        return "null";
    // The longest result for a double, such as -2.2250738585072014e-308, has 24 characters, so the
    // buffer suffices. to_chars writes no terminator, hence the end pointer.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

}  // namespace

std::string jsonnumber(double value)
{
    return shortest(value);
}

std::string jsonnumber(float value)
{
    // Not widened to double first: 0.1f gives 0.1 here, but as a double it would give
    // 0.10000000149011612.
    return shortest(value);
}

std::string isotime(std::chrono::system_clock::time_point time, int decimals)
{
    const long long nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
    long long fraction = nanoseconds % 1'000'000'000;
    // For 3 decimals 120456789 is divided six times and leaves 120; the format pads with zeros on
    // the left, so 5 ms comes out as 005.
    for (int digit = 9; digit > decimals; --digit)
        fraction /= 10;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%0*lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, decimals, fraction);
    return text;
}

}  // namespace platefind

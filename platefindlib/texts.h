// Plate texts compared as the evaluation and the tracking compare them.
#pragma once

#include <cstddef>
#include <string>

namespace platefind {

// The text with O and 0 as one character: labels and readers mix them.
std::string comparabletext(std::string text);
// The fewest characters inserted, removed or replaced to turn a into b.
std::size_t editdistance(const std::string& a, const std::string& b);

}  // namespace platefind

// printf's formatting into a string, for the reports' fixed columns and
// digits.
#pragma once

#include <string>

namespace platefind {

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platefind

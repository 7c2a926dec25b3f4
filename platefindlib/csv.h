// A picture's run as CSV rows (RFC 4180), one per crop (csv.cpp).
#pragma once

#include "platefindlib/picturerun.h"

#include <string>

namespace platefind {

// The header row: picture, engine, number, file, x, y, width, height,
// score, text, confidence.
std::string csvheader();
// One row per crop of each engine: the upright box around its region (for
// variant 1 around its turned rectangle); file empty when none was written,
// score empty for an engine without scores, text and confidence empty for a
// crop not read (a crop read as no plate has an empty text and a
// confidence). Each row ends with CR LF.
std::string csvrows(const std::string& picture, const picturerun& run);
// A field as RFC 4180 writes it: in double quotes, with each one doubled,
// when it holds a comma, a double quote, CR or LF; else as it is.
std::string csvfield(const std::string& text);

}  // namespace platefind

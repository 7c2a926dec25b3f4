// A picture's run as JSON lines, and the JSON values they are made of
// (jsonlines.cpp, json.cpp).
#pragma once

#include "platefindlib/picturerun.h"
#include "platefindlib/pictures.h"

#include <chrono>
#include <string>

namespace platefind {

// One JSON object per engine, each on a line of its own, "\n" ended; no
// "folder" when it is empty, and no crop "file" where none was written.
std::string jsonlines(const std::string& picture, const std::string& folder, const picturerun& run);
// The line of a path that could not be read: its "path" and "error".
std::string jsonunread(const unreadpath& missing);
// A plate as one JSON object: its number, file, position, score and reading.
std::string jsonplate(const plate& p);
// ',"text":...,"confidence":...,"alternatives":[...]': the text, its
// confidence and the alternatives, best first.
std::string jsonreading(const platereading& reading);
// A JSON string literal of UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string jsonstring(const std::string& text);
// A JSON number in the shortest digits that read back as the same value,
// null for infinities and NaN.
std::string jsonnumber(double value);
std::string jsonnumber(float value);
// A time in UTC as ISO 8601, its seconds with `decimals` digits (1 to 9),
// cut, not rounded: "2027-01-03T10:04:05.120Z" for 3.
std::string isotime(std::chrono::system_clock::time_point time, int decimals);

}  // namespace platefind

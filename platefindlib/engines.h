// The engines the library runs, as one table: each one's name, the prefix of
// its crop files, its colour in an overview picture and its run. Front ends
// look a name up once, where it is given, and pass the table's entries on.
#pragma once

#include "common/plate.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platefind {

struct engine {
    const char* name;         // "v1", "v2", "v3"
    const char* description;  // how it finds plates, in a few words, for a user choosing one
    const char* prefix;       // of its crop files' names
    cv::Scalar colour;        // BGR, of its plates in an overview picture
    // Its plates on a read picture (8-bit BGR), each with its number,
    // position, score and crop; throws the libraries' errors. An engine that
    // seeds its draws from the clock's seconds (variant 1) seeds every one
    // from `second` when it is given; the others do not look at it.
    std::vector<plate> (*findplates)(const cv::Mat& picture, std::optional<unsigned> second);
    // Whether its crop files hold each box's pixels at full size, in colour
    // (variant 3's): a crop can then be read from its file alone.
    bool boxcrops;
    // In a video's frame, the plate near each box where the earlier frames'
    // plates lead one to expect it, or nothing there; far less work than
    // findplates. Null for an engine that can only search a whole frame.
    std::vector<std::optional<plate>> (*followplates)(const cv::Mat& picture, const std::vector<cv::Rect2f>& expected);
};

// Every engine, v1 first.
const std::vector<engine>& engines();
// Null for an unknown name.
const engine* findengine(std::string_view name);
// The engines' names for a message, v1 first, each but the last two followed
// by ", " and the last but one by `last`: "v1, v2 and v3" for " and ".
std::string enginenames(std::string_view last);

}  // namespace platefind

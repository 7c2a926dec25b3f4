// The pictures of a batch: which files the operands name, and one results
// folder for each.
#pragma once

#include <string>
#include <vector>

namespace platefind {

// A path that names no picture file, or a folder that cannot be listed.
struct unreadpath {
    std::string path;
    std::string reason;  // the system's
};

// The picture files the operands name: a file as it is, a folder as the
// picture files in it in name order (with `recursive`, those of its subfolders
// too, each at its name's place). Operands that do not exist, and folders
// that cannot be listed, are reported in `missing`.
std::vector<std::string> collectpictures(const std::vector<std::string>& operands, bool recursive,
                                         std::vector<unreadpath>& missing);
// One folder per picture under `output`: the picture's name without its
// extension, with "-2", "-3", ... added when an earlier picture took the name.
std::vector<std::string> picturefolders(const std::vector<std::string>& pictures, const std::string& output);

}  // namespace platefind

#include "platefindlib/pictures.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace platefind {
namespace {

// The extensions of the formats the image library reads, lower case.
const std::set<std::string> pictureextensions = {
    ".jpg", ".jpeg", ".jpe", ".png", ".tif", ".tiff", ".bmp", ".dib", ".webp",
    ".jp2", ".pbm", ".pgm", ".ppm", ".pnm", ".pxm", ".sr", ".ras", ".exr", ".hdr", ".pic",
};

bool ispicturename(const fs::path& name)
{
    std::string extension = name.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return pictureextensions.count(extension) > 0;
}

// Hidden entries are other programs' business (.thumbnails, ._car.jpg).
bool ishidden(const fs::path& name)
{
    return name.string().front() == '.';
}

// `visited`: the folders listed so far, so that a link to a folder above
// does not lead round in circles.
void addfolder(const fs::path& folder, bool recursive, std::set<fs::path>& visited,
               std::vector<std::string>& pictures, std::vector<unreadpath>& missing)
{
    std::error_code error;
    const fs::path real = fs::canonical(folder, error);
    if (!error && !visited.insert(real).second)
        return;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename());
    if (error) {
        missing.push_back({folder.string(), error.message()});
        return;
    }
    // Byte order, whatever order the file system lists in.
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    for (const fs::path& name : names) {
        if (ishidden(name))
            continue;
        const fs::path entry = folder / name;
        if (fs::is_directory(entry, error)) {
            if (recursive)
                addfolder(entry, recursive, visited, pictures, missing);
        } else if (ispicturename(name) && fs::is_regular_file(entry, error)) {
            pictures.push_back(entry.string());
        }
    }
}

}  // namespace

std::vector<std::string> collectpictures(const std::vector<std::string>& operands, bool recursive,
                                         std::vector<unreadpath>& missing)
{
    std::vector<std::string> pictures;
    for (const std::string& operand : operands) {
        std::error_code error;
        const fs::file_status status = fs::status(operand, error);
        if (error || !fs::exists(status)) {
            missing.push_back({operand, error ? error.message() : "No such file or directory"});
        } else if (fs::is_directory(status)) {
            std::set<fs::path> visited;  // for each operand: a folder named twice is listed twice
            addfolder(operand, recursive, visited, pictures, missing);
        } else {
            pictures.push_back(operand);  // named on purpose: whatever its extension
        }
    }
    return pictures;
}

std::vector<std::string> picturefolders(const std::vector<std::string>& pictures, const std::string& output)
{
    std::set<std::string> taken;
    std::vector<std::string> folders;
    for (const std::string& picture : pictures) {
        // "..jpg" has the stem ".", which would name the output folder itself.
        std::string stem = fs::path(picture).stem().string();
        if (stem == "." || stem == "..")
            stem = fs::path(picture).filename().string();
        std::string name = stem;
        for (int copy = 2; !taken.insert(name).second; ++copy)
            name = stem + "-" + std::to_string(copy);
        folders.push_back((fs::path(output) / name).string());
    }
    return folders;
}

}  // namespace platefind

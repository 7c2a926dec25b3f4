// platefind PICTURE [FOLDER]: runs the plate engines on one picture from a
// shell and lists the crop files each one wrote.
#include "common/enginebinding.h"

#include <algorithm>
#include <cfenv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct engine {
    const char* name;
    const char* library;
    const char* prefix;
};

const engine engines[] = {
    {"v1", "libplatefindv1.so", "licplate_v1_"},
    {"v2", "libplatefindv2.so", "licplate_v2_"},
};

std::vector<std::string> cropfiles(const fs::path& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Crops of an earlier run would be listed as this run's.
void removecrops(const fs::path& folder, const std::string& prefix)
{
    for (const std::string& name : cropfiles(folder, prefix)) {
        std::error_code ignored;
        fs::remove(folder / name, ignored);
    }
}

int usage()
{
    std::fprintf(stderr, "usage: platefind PICTURE [FOLDER]   (FOLDER defaults to ./platefind-out)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
        return usage();
    const std::string picture = argv[1];
    const fs::path folder = argc == 3 ? fs::path(argv[2]) : fs::path("platefind-out");

    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder)) {
        std::fprintf(stderr, "platefind: cannot make the folder %s: %s\n", folder.c_str(),
                     error ? error.message().c_str() : "a file is in the way");
        return 1;
    }
    const std::string prefix = folder.string() + "/";

    int status = 0;
    for (const engine& e : engines) {
        platefind::boundengine bound = platefind::bindengine(e.library);
        if (!bound.entry) {
            std::printf("%s: not available (%s)\n", e.name, bound.error.c_str());
            platefind::releaseengine(bound);
            continue;
        }
        removecrops(folder, e.prefix);
        // The engines rely on these two exceptions being masked.
        fedisableexcept(FE_INVALID | FE_DIVBYZERO);
        const int result = bound.entry(picture.c_str(), prefix.c_str());
        const std::vector<std::string> files = cropfiles(folder, e.prefix);
        std::printf("%s: result %d, %zu crop%s\n", e.name, result, files.size(), files.size() == 1 ? "" : "s");
        for (const std::string& name : files)
            std::printf("  %s\n", (folder / name).c_str());
        if (result != 1)
            status = 1;
        platefind::releaseengine(bound);
    }
    return status;
}

// One fuzz input: the bytes become a picture file in a fresh folder and the
// engine runs on it through platefindlib with a fresh, empty results folder
// beside it. Besides the sanitizers' own checks, a run must have every crop
// it found written and leave nothing in the folders but the picture and those
// crop files.
#include "platefindlib/enginerun.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const platefind::engine& fuzzed()
{
    static const platefind::engine* const which = platefind::findengine(PLATEVIEW_ENGINE);
    if (!which)
        std::abort();
    return *which;
}

fs::path freshfolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/plateview-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

// A fresh folder takes every crop; its files are exactly the plates' crops
// (a temporary file or a stray name would be among them otherwise).
void checkcrops(const platefind::enginerun& found, const fs::path& results)
{
    if (found.result == platefind::outcome::notwritten)
        std::abort();
    std::set<fs::path> crops;
    for (const platefind::plate& p : found.plates) {
        if (!p.written || fs::path(p.file).parent_path() != results ||
            fs::path(p.file).filename().string().rfind(fuzzed().prefix, 0) != 0)
            std::abort();
        crops.insert(p.file);
    }
    for (const auto& entry : fs::directory_iterator(results))
        if (crops.count(entry.path()) == 0 || !entry.is_regular_file())
            std::abort();
}

void checkleftovers(const fs::path& sandbox, const fs::path& picture, const fs::path& results)
{
    for (const auto& entry : fs::directory_iterator(sandbox))
        if (entry.path() != picture && entry.path() != results)
            std::abort();  // written outside the results folder
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path sandbox = freshfolder();
    const fs::path picture = sandbox / "picture";
    const fs::path results = sandbox / "results";
    {
        std::ofstream out(picture, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    fs::create_directory(results);

    checkcrops(platefind::runengine(fuzzed(), picture.string(), results.string()), results);
    checkleftovers(sandbox, picture, results);

    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
    return 0;
}

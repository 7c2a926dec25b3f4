// One fuzz input: the bytes become a picture file in a fresh folder and the
// engine runs on it with a fresh, empty results folder beside it. Besides the
// sanitizers' own checks, a run must end with 1 or -1 and leave nothing in
// the folders but the picture and whole crop files.
#include PLATEVIEW_ENGINE_HEADER

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* cropprefix = "licplate_v";

// A crop file's name, never a temporary one: the engines write their
// temporaries under a name that begins with a dot.
bool iscropname(const std::string& name)
{
    return name.rfind(cropprefix, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0;
}

fs::path freshfolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/plateview-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

void checkleftovers(const fs::path& sandbox, const fs::path& picture, const fs::path& results)
{
    for (const auto& entry : fs::directory_iterator(sandbox))
        if (entry.path() != picture && entry.path() != results)
            std::abort();  // written outside the results folder
    for (const auto& entry : fs::directory_iterator(results))
        if (!iscropname(entry.path().filename().string()) || !entry.is_regular_file())
            std::abort();  // a temporary file or something else that is no crop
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

    const int result = getlicplate(picture.c_str(), (results.string() + "/").c_str());
    if (result != 1 && result != -1)
        std::abort();
    checkleftovers(sandbox, picture, results);

    std::error_code ignored;
    fs::remove_all(sandbox, ignored);
    return 0;
}

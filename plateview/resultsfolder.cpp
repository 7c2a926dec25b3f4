#include "plateview/startup.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace plateview {
namespace {

// Empty when `folder` is a folder (made with its parents when missing) that
// this user may create files in; otherwise the folder and the reason.
std::string folderproblem(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (!fs::is_directory(folder))
        return folder.string() + "/: " + (error ? error.message() : std::string("a file is in the way"));
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return folder.string() + "/: " + std::strerror(errno);
    return {};
}

// $XDG_CACHE_HOME/plateview, or ~/.cache/plateview; empty when neither
// variable gives an absolute folder (a relative one is ignored, as the XDG
// base directory rules say).
fs::path peruserfolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && cache[0] == '/')
        return fs::path(cache) / "plateview";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return fs::path(home) / ".cache" / "plateview";
    return {};
}

}  // namespace

std::string programfile()
{
    std::error_code error;
    return fs::read_symlink("/proc/self/exe", error).string();
}

resultsfolder chooseresultsfolder(const std::string& programfile)
{
    const fs::path beside = fs::path(programfile).parent_path() / "cache";
    std::string problems = folderproblem(beside);
    if (problems.empty())
        return {beside.string() + "/", {}};

    const fs::path peruser = peruserfolder();
    if (peruser.empty())
        return {beside.string() + "/",
                "no results folder can be written: " + problems + "; neither XDG_CACHE_HOME nor HOME names a folder"};
    const std::string problem = folderproblem(peruser);
    if (problem.empty())
        return {peruser.string() + "/", {}};
    return {peruser.string() + "/", "no results folder can be written: " + problems + "; " + problem};
}

}  // namespace plateview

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

// An installed program keeps its crops in the per-user cache folder, whoever
// runs it (root too): a folder made beside it, such as /usr/bin/cache/, would
// stay behind when its package is removed. Only a program run from its build
// tree keeps them beside itself, where its developer looks for them. The
// build tree is told by the marker file that the build puts beside its
// programs and no install copies, rather than by the build's folder compiled
// in: a build tree moved elsewhere is still one, and an installed program
// holds no path of the machine it was built on. The program file is the
// resolved /proc/self/exe, so a link to a program of a build tree counts as
// that program.
resultsfolder chooseresultsfolder(const std::string& programfile)
{
    const fs::path programfolder = fs::path(programfile).parent_path();
    std::error_code ignored;
    const fs::path folder = fs::is_regular_file(programfolder / buildtreemarker, ignored) ? programfolder / "cache"
                                                                                          : peruserfolder();
    if (folder.empty())
        return {{}, "no results folder can be written: neither XDG_CACHE_HOME nor HOME names a folder"};
    const std::string problem = folderproblem(folder);
    return {folder.string() + "/", problem.empty() ? problem : "no results folder can be written: " + problem};
}

}  // namespace plateview

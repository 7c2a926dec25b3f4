// A temporary folder for the tests and the benchmarks alike: this header
// needs neither GoogleTest nor Google Benchmark.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testhelpers {

// A folder under the system's temporary folder, removed with all it holds
// when the object goes. Throws when it cannot be made.
class tempfolder {
public:
    tempfolder()
    {
        const char* base = std::getenv("TMPDIR");
        const std::string pattern = std::string(base && *base ? base : "/tmp") + "/plateview-XXXXXX";
        path_ = pattern;
        if (!::mkdtemp(path_.data())) {
            const int error = errno;
            throw std::runtime_error("cannot make a temporary folder from " + pattern + ": " + std::strerror(error));
        }
    }
    ~tempfolder()
    {
        namespace fs = std::filesystem;
        std::error_code ignored;
        // Tests make folders read-only; give the rights back so they can go.
        for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    tempfolder(const tempfolder&) = delete;
    tempfolder& operator=(const tempfolder&) = delete;

    const std::string& path() const { return path_; }
    // The path with a trailing "/": what the engines take as their folder.
    std::string prefix() const { return path_ + "/"; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace testhelpers

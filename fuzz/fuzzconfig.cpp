// One fuzz input for the service's reading of its settings (plateviewd's
// readconfig): the bytes become a settings file, read as the service reads
// /etc/plateview/plateviewd.toml. Each fault must name what is wrong, and a
// file read without a fault must give settings within their bounds; anything
// else (a sanitizer's report, an exception, an abort) ends the run.
#include "plateviewd/settings.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One file for the whole run, rewritten for each input.
const std::string& settingsfile()
{
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("plateview-fuzzconfig-" + std::to_string(::getpid()) + ".toml"))
                                        .string();
    return path;
}

bool withinbounds(const plateviewd::settings& read)
{
    const plateviewd::limits& limit = read.limit;
    for (const std::string& key : read.keys)
        if (key.empty())
            return false;
    return read.port >= 1 && read.port <= 65535 && limit.uploadbytes >= 1 && limit.pixels >= 1 &&
           limit.pixels <= (std::size_t{1} << 28) && limit.requestseconds >= 1 && limit.workers <= 1024 &&
           limit.queue <= 4096;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(settingsfile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out)
            std::abort();
    }
    std::vector<plateviewd::fault> faults;
    const plateviewd::settings read = plateviewd::readconfig(settingsfile(), faults);
    for (const plateviewd::fault& f : faults)
        if (f.line < 0 || f.what.empty())
            std::abort();
    if (faults.empty() && !withinbounds(read))
        std::abort();
    return 0;
}

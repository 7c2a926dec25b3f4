// One engine call of the window, in a program started afresh for it (see
// callchannel.h): nothing of the window's threads, locks or handlers is in
// this process, so the engine and the libraries it runs (OpenCV, oneDNN,
// libjpeg) start as in any program. A crash here ends this process only.
// Then the texts of the crops the call wrote, from platefindlib: variant 3's
// crop files are its boxes' pixels and are read as they are; the others' are
// cut again from the photo by the library's run of the same engine, seeded
// (variant 1) by the seconds the call ran in.
#include "plateview/callchannel.h"

#include "common/enginebinding.h"
#include "common/enginecommon.h"
#include "common/moveall.h"
#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"
#include "platefindlib/wire.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace {

bool send(const std::string& bytes)
{
    return platefind::moveall(bytes.size(), [&](std::size_t offset, std::size_t left) {
        return ::write(plateview::callchannel, bytes.data() + offset, left);
    });
}

std::string endmark(plateview::callend end)
{
    return std::string(1, static_cast<char>(end));
}

// The crop files of the engine in the folder, by number: "licplate_v3_2.jpg" is 2.
std::map<std::size_t, std::string> cropfiles(const std::string& folder, const platefind::engine& which)
{
    const std::string prefix = which.prefix, suffix = ".jpg";
    std::map<std::size_t, std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() < 10)
            files[std::stoul(digits)] = entry.path().string();
    }
    return files;
}

// Each crop file read as the plate it holds whole: its region is the whole
// crop (the window shows no positions, only the crops and their texts). A
// file that cannot be decoded gives no plate.
platefind::enginerun readcropfiles(const platefind::engine& which, const std::map<std::size_t, std::string>& files)
{
    platefind::enginerun run;
    run.which = &which;
    run.result = platefind::outcome::found;
    const platefind::maskedtraps masked;
    for (const auto& [number, file] : files) {
        const cv::Mat crop = platefind::readpicture(file);
        if (crop.empty())
            continue;
        platefind::plate p{number, cv::Rect({0, 0}, crop.size()), std::nullopt, crop};
        try {
            p.reading = platefind::readregion(crop, cv::Rect({0, 0}, crop.size()));
        } catch (const cv::Exception&) {
            // Kept, shown as not read.
        }
        run.plates.push_back(std::move(p));
    }
    return run;
}

// The library's run of the engine on the photo, its plates those whose crop
// each file holds byte for byte. Variant 1 seeds each candidate from the
// clock's second when getlicplate reached it, one of `first` to `last`: the
// run is made for each of those seconds in turn until every file has its
// plate (one run when the call stayed within a second, and for the engines
// that draw nothing).
platefind::enginerun cutagain(const platefind::engine& which, const char* picture,
                              std::map<std::size_t, std::string> files, unsigned first, unsigned last)
{
    platefind::enginerun kept;
    for (unsigned second = first; second == first || (second <= last && !files.empty()); ++second) {
        platefind::enginerun run = platefind::runengine(which, picture, {}, {true, second});
        if (second == first) {
            kept = run;
            kept.plates.clear();
        }
        for (platefind::plate& p : run.plates) {
            const auto file = files.find(p.number);
            if (file != files.end() && platefind::holdscrop(file->second, p.crop)) {
                kept.plates.push_back(std::move(p));
                files.erase(file);
            }
        }
        if (run.result != platefind::outcome::found)
            break;
    }
    return kept;
}

// Without the libraries' teardown: nothing of it is needed once the
// channel holds everything.
[[noreturn]] void end()
{
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s LIBRARY VARIANT PICTURE FOLDER TRAPS (the window's engine call)\n", argv[0]);
        return 2;
    }
    const char* const library = argv[1];
    const platefind::engine* const reader = platefind::findengine(argv[2]);
    const char* const picture = argv[3];
    const std::string folder = argv[4];
    // Ends with the window should the window end without ending it; the
    // channel is this program's alone.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::fcntl(plateview::callchannel, F_SETFD, FD_CLOEXEC);

    const platefind::boundengine bound = platefind::bindengine(library);
    if (!bound.entry) {
        send(endmark(plateview::callend::unbound) + bound.error);
        end();
    }
    feenableexcept(std::atoi(argv[5]));
    int result = 0;
    const auto first = static_cast<unsigned>(std::time(nullptr));
    try {
        result = bound.entry(picture, folder.c_str());
    } catch (const std::exception& failure) {
        send(endmark(plateview::callend::threw) + failure.what());
        end();
    } catch (...) {
        send(endmark(plateview::callend::threw) + "the engine ended with a failure of unknown kind");
        end();
    }
    const auto last = static_cast<unsigned>(std::time(nullptr));
    // The reading is the library's, in its own floating-point setting.
    std::fesetenv(FE_DFL_ENV);
    // The result goes first, so that whatever becomes of the reading the call
    // stands, and its crops with it.
    std::string returned = endmark(plateview::callend::returned);
    returned.append(reinterpret_cast<const char*>(&result), sizeof result);
    if (!send(returned) || !reader)
        end();
    try {
        const std::map<std::size_t, std::string> files = cropfiles(folder, *reader);
        platefind::picturerun reading;
        reading.runs.push_back(reader->boxcrops ? readcropfiles(*reader, files)
                                                : cutagain(*reader, picture, files, first, last));
        send(platefind::encoderun(reading));
    } catch (...) {
        // Its crops are then shown as not read.
    }
    end();
}

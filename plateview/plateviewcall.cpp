// The window's engine calls (see callchannel.h), in a program the window
// starts afresh: nothing of the window's threads, locks or handlers is in it.
// It runs no engine itself and starts no thread, so that each call's process
// forked from it starts as in any program, with the libraries (OpenCV,
// oneDNN, libjpeg) already loaded; a crash there ends that process only.
// After the call, the texts of the crops it wrote, from platefindlib:
// variant 3's crop files are its boxes' pixels and are read as they are; the
// others' are cut again from the photo by the library's run of the same
// engine, seeded (variant 1) by the seconds the call ran in.
#include "plateview/callchannel.h"

#include "common/enginebinding.h"
#include "common/enginecommon.h"
#include "common/moveall.h"
#include "platefindlib/enginerun.h"
#include "platefindlib/picturerun.h"
#include "platefindlib/readplates.h"
#include "platefindlib/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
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
    platefind::runoptions seeded;
    for (unsigned second = first; second == first || (second <= last && !files.empty()); ++second) {
        seeded.second = second;
        platefind::enginerun run = platefind::runengine(which, picture, {}, seeded);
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

// One call, in its own process, sending on callchannel.
[[noreturn]] void runcall(const std::array<std::string, plateview::callwords>& words)
{
    const platefind::engine* const reader = platefind::findengine(words[1]);
    const char* const picture = words[2].c_str();
    const std::string& folder = words[3];
    const platefind::boundengine bound = platefind::bindengine(words[0].c_str());
    if (!bound.entry) {
        send(endmark(plateview::callend::unbound) + bound.error);
        end();
    }
    feenableexcept(std::atoi(words[4].c_str()));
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
    if (!send(endmark(plateview::callend::returned) + plateview::bytesof(result)) || !reader)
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

bool receive(int from, char* bytes, std::size_t size)
{
    return platefind::moveall(size,
                              [&](std::size_t offset, std::size_t left) { return ::read(from, bytes + offset, left); });
}

// The next call's words from the window; nothing once it has gone.
std::optional<std::array<std::string, plateview::callwords>> nextcall()
{
    std::array<std::string, plateview::callwords> words;
    for (std::string& word : words) {
        std::uint32_t length = 0;
        if (!receive(plateview::callchannel, reinterpret_cast<char*>(&length), sizeof length))
            return std::nullopt;
        word.resize(length);
        if (!receive(plateview::callchannel, word.data(), length))
            return std::nullopt;
    }
    return words;
}

// What the call's process sent until it ended, read from `channel`; the
// process killed when the window sends a byte or goes meanwhile.
std::string collect(pid_t call, int channel)
{
    std::string sent;
    pollfd watched[] = {{channel, POLLIN, 0}, {plateview::callchannel, POLLIN, 0}};
    while (true) {
        if (::poll(watched, 2, -1) < 0)
            continue;  // a signal
        if (watched[1].revents != 0) {
            char ending = 0;
            static_cast<void>(::read(plateview::callchannel, &ending, 1));
            ::kill(call, SIGKILL);
            return sent;
        }
        char buffer[65536];
        const ssize_t got = ::read(channel, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            return sent;
        if (got > 0)
            sent.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main()
{
    // Ends with the window should the window end without ending it first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const pid_t server = ::getpid();
    while (const auto words = nextcall()) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0)
            return 1;
        const pid_t call = ::fork();
        if (call == 0) {
            // Ends with this program, whatever ends it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != server)
                end();
            ::dup2(channel[1], plateview::callchannel);
            runcall(*words);
        }
        ::close(channel[1]);
        const std::string sent = call > 0 ? collect(call, channel[0]) : std::string();
        ::close(channel[0]);
        int status = 0;
        while (call > 0 && ::waitpid(call, &status, 0) < 0 && errno == EINTR) {
        }
        if (call < 0)
            status = W_EXITCODE(127, 0);
        if (!send(plateview::bytesof(status) + plateview::bytesof(static_cast<std::uint64_t>(sent.size())) + sent))
            return 0;
    }
    return 0;
}

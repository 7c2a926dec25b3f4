/*
 * Starts a program as a child process with chosen input, environment, folder and standard error,
 * and collects its exit status and output. runprogram does the work: it sets up the descriptors,
 * forks, writes the input, lets drain read both streams to their end and only then waits for the
 * child. The JSON Lines and CSV readers go through it too, handing their text to python3 and
 * splitting what it prints. frozenclock only builds variables, which a caller passes in through
 * the settings.
 */
#include "tests/platefind/programrun.h"

#include "common/moveall.h"
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace platefindtests {
namespace {

// Reads both streams until the program has closed them; a pseudo-terminal's
// end reports EIO instead of the end of the stream.
void drain(int out, int err, programrun& run)
{
    pollfd watched[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A hang-up without data also sets revents, so the read below still runs and finds the
            // end of the stream.
            if (watched[k].fd < 0 || watched[k].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(watched[k].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                ::close(watched[k].fd);
                // poll ignores negative descriptors and clears their revents, so the other stream
                // can go on alone.
                watched[k].fd = -1;
                --open;
                continue;
            }
            into[k]->append(buffer, static_cast<std::size_t>(got));
        }
    }
}

}  // namespace

programrun runprogram(const std::string& program, const std::vector<std::string>& arguments,
                      const runsettings& settings)
{
    programrun run;
    int out[2], err[2], in[2];
    // Close-on-exec drops these descriptors at execve, while the copies made by dup2 stay open.
    // Otherwise the program would itself hold the write end of its input and never see that input
    // end.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes";
        return run;
    }
    if (settings.terminal) {
        if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "cannot open a pseudo-terminal";
            return run;
        }
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes";
        return run;
    }

    // The test's environment, with the settings' variables in place of any of
    // the same name.
    std::vector<std::string> environment = settings.environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The name keeps its '=', so that "TZ=" matches "TZ=UTC" but not "TZDIR=/x".
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& own : settings.environment)
            replaced = replaced || own.rfind(name, 0) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    // Both arrays only borrow the strings' memory, so environment must not change once envp is
    // filled.
    std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child leaves with _exit, so that it neither flushes its copy of the test's buffers nor
    // runs its exit handlers. The parent closes its copies of the child's ends, since drain would
    // otherwise wait forever for the streams to end.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        if (settings.terminal)
            ::close(err[0]);
        // Done before execve, so a relative program path is looked up from this folder.
        if (!settings.folder.empty() && ::chdir(settings.folder.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Small inputs only: written whole before the output is read.
    const bool written = platefind::moveall(settings.input.size(), [&](std::size_t offset, std::size_t left) {
        return ::write(in[1], settings.input.data() + offset, left);
    });
    if (!written)
        ADD_FAILURE() << "cannot write the input of " << program;
    ::close(in[1]);
    // Read before waiting: a program blocked on a full pipe would never exit.
    drain(out[0], err[0], run);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_NE(run.status, 127) << "cannot start " << program;
    return run;
}

programrun runplatefind(const std::vector<std::string>& arguments, const runsettings& settings)
{
    return runprogram(testhelpers::builtfile("platefind"), arguments, settings);
}

std::vector<flatobject> parsejsonlines(const std::string& text)
{
    runsettings settings;
    settings.input = text;
    const programrun parsed = runprogram(PYTHON3, {JSONLINES_SCRIPT}, settings);
    EXPECT_EQ(parsed.status, 0) << parsed.err << "in:\n" << text;
    // Each "--" ends one object and begins the next: two objects leave three entries, the last one
    // empty, and empty output leaves just the first. Either way the final entry is dropped below.
    std::vector<flatobject> objects(1);
    std::istringstream lines(parsed.out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "--") {
            objects.emplace_back();
            continue;
        }
        // Split at the first '=', so a value may hold more of them.
        const std::size_t equals = line.find('=');
        objects.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    objects.pop_back();  // begun after the last object's end
    return objects;
}

std::vector<std::vector<std::string>> parsecsv(const std::string& text)
{
    // Fields and rows come back split by the ASCII unit and record separators.
    const char* const script = "import csv, sys\n"
                               "for row in csv.reader(sys.stdin, strict=True):\n"
                               "    sys.stdout.write('\\x1f'.join(row) + '\\x1e')\n";
    runsettings settings;
    settings.input = text;
    const programrun parsed = runprogram(PYTHON3, {"-c", script}, settings);
    EXPECT_EQ(parsed.status, 0) << parsed.err << "in:\n" << text;
    std::vector<std::vector<std::string>> rows;
    std::istringstream records(parsed.out);
    for (std::string record; std::getline(records, record, '\x1e');) {
        rows.emplace_back();
        std::istringstream fields(record);
        for (std::string field; std::getline(fields, field, '\x1f');)
            rows.back().push_back(field);
        // getline gives nothing after a final separator: "a,b," arrives as a, b and a trailing
        // \x1f, and yields only two fields without this.
        if (!record.empty() && record.back() == '\x1f')
            rows.back().emplace_back();  // a last field that is empty
    }
    return rows;
}

double number(const flatobject& object, const std::string& key)
{
    const auto found = object.find(key);
    if (found == object.end()) {
        ADD_FAILURE() << "no " << key << " in the object";
        return 0.0;
    }
    // Throws std::invalid_argument when the value does not start with a number, such as "true".
    return std::stod(found->second);
}

std::vector<std::string> frozenclock()
{
    // A non-fatal check, because ASSERT_ macros cannot be used in a function that returns a value.
    EXPECT_EQ(::access(LIBFAKETIME, R_OK), 0)
        << "libfaketime is not installed (Debian package libfaketime): " << LIBFAKETIME;
    // In a sanitizer build the preloaded library comes before the sanitizer's
    // runtime, which is fine for this one.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    // runprogram drops the test's own ASAN_OPTIONS in favour of this entry, so its options are
    // carried over: "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0".
    return {std::string("LD_PRELOAD=") + LIBFAKETIME, std::string("FAKETIME=") + testhelpers::frozeninstant, "TZ=UTC",
            "FAKETIME_DONT_FAKE_MONOTONIC=1",
            std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") + "verify_asan_link_order=0"};
}

}  // namespace platefindtests

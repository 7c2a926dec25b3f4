// One engine call of a run, in a process of its own that the window's call
// program makes (plateviewcall, see callchannel.h), and the texts of the
// crops it wrote.
#pragma once

#include "common/enginebinding.h"
#include "plateview/engines.h"
#include "platefindlib/enginerun.h"

#include <QString>

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;

namespace plateview {

struct enginecall {
    int result = 0;  // getlicplate's: 1, or -1 when the picture could not be read or its run failed
    // The row's variant in platefindlib on the crops the call wrote: each
    // plate is a crop file, by number, with its text; a crop that the
    // library could not read or cut alike (see plateviewcall.cpp) has none.
    // Failed without plates when the reading's bytes did not arrive.
    platefind::enginerun reading;
};

// What callengine throws when the run was ended from outside (the window
// closed, the program told to end) before the call came back; the call's
// process has been ended then.
struct endedrun : std::runtime_error {
    endedrun() : std::runtime_error("the run was ended") {}
};

// The program of a window's engine calls (plateviewcall, see
// callchannel.h), started at the first call and ended with this object. It
// makes one process for each call, so that a crash ends only that.
class callserver {
public:
    explicit callserver(std::string program) : program_(std::move(program)) {}
    // Kills it; the process of a call it makes dies with it.
    ~callserver() { stop(); }
    callserver(const callserver&) = delete;
    callserver& operator=(const callserver&) = delete;

    // What a call's process left: its wait status and what it sent.
    struct answer {
        int status = 0;
        std::string sent;
    };
    // One call of these words, waiting in `waiting`, which runs the
    // application's events meanwhile; when it is ended by anything but the
    // answer, the call's process is ended at once, then the program, and
    // endedrun thrown. Throws std::system_error when the program cannot be
    // started and std::runtime_error when it ended without an answer. A
    // program that has ended is started again by the next call.
    answer call(const std::vector<std::string>& words, QEventLoop& waiting);

    const std::string& program() const { return program_; }

private:
    void start();
    void stop();
    bool ask(const std::vector<std::string>& words);

    std::string program_;
    pid_t pid_ = 0;        // 0 while none runs
    int connection_ = -1;  // a socket to its callchannel
};

// Fails with a text naming the row's engine and the loader's reason when it
// is not bound; otherwise calls it on the picture (its path in the locale's
// encoding) by `calls`, whose process binds the library file the window
// bound, with the floating-point exceptions that trap in the calling thread
// trapping there too (the run masks the ones the engines rely on, see
// platefind::maskedtraps). The files in the folder are the outcome. Fails
// with the engine's exception's text, or naming the engine and the signal
// that ended its process (a crash) or its exit status, when the call did not
// return, or naming the engine and the program's failure; once it has
// returned, nothing of the reading fails it. Waits in `waiting` as
// callserver::call does; that is ended from outside by its exit() or by
// QCoreApplication::exit.
enginecall callengine(const platefind::boundengine& bound, const enginerow& row, const QString& picture,
                      const std::string& folder, callserver& calls, QEventLoop& waiting);

}  // namespace plateview

// The signals that end a program from outside (Ctrl+C, kill, a terminal
// closed) end the window's event loop instead, so that the window is
// destroyed and clears the results folder as when it is closed.
#pragma once

#include <QObject>

namespace plateview {

// While one lives, SIGINT, SIGTERM and SIGHUP end the application's event
// loop. The handler only writes the signal's number into a pipe (all it may
// do in a signal handler); the loop reads it. At most one at a time.
class endingsignals : public QObject {
public:
    endingsignals();
    ~endingsignals() override;  // the previous handlers back
    endingsignals(const endingsignals&) = delete;
    endingsignals& operator=(const endingsignals&) = delete;

    // The signal that ended the loop; 0 when none did.
    int received() const { return received_; }

private:
    int received_ = 0;
};

// Ends the process by `signal` with its default action, as it would have
// ended without the handler, so that its parent sees why it ended.
[[noreturn]] void endbysignal(int signal);

}  // namespace plateview

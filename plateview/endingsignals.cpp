/*
 * Turns three ending signals into an ordinary exit of the event loop. The handler writes the
 * signal's number into a pipe, whose read end wakes a notifier in the loop; its slot keeps the
 * first number and exits with 128 plus that, 143 for SIGTERM (15).
 */
#include "plateview/endingsignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace plateview {
namespace {

const int endings[] = {SIGINT, SIGTERM, SIGHUP};

int wakeup[2] = {-1, -1};  // the handler writes into [1], the event loop reads [0]
struct sigaction previous[std::size(endings)];

void onending(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char number = static_cast<char>(signal);
    static_cast<void>(::write(wakeup[1], &number, 1));
    errno = saved;
}

}  // namespace

endingsignals::endingsignals()
{
    if (wakeup[0] >= 0)
        throw std::logic_error("ending signals are handled already");
    // Non-blocking, so that a full pipe cannot hang the handler and the slot's reading loop ends
    // when the pipe is empty.
    if (::pipe2(wakeup, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "no pipe for the ending signals");
    auto* notifier = new QSocketNotifier(wakeup[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char number = 0;
        while (::read(wakeup[0], &number, 1) == 1)
            if (received_ == 0)
                received_ = number;
        QCoreApplication::exit(128 + received_);
    });
    struct sigaction handler {};
    handler.sa_handler = onending;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(endings); ++i)
        ::sigaction(endings[i], &handler, &previous[i]);
}

endingsignals::~endingsignals()
{
    // The handlers go back before the pipe closes, or a late signal would write to a closed
    // descriptor.
    for (std::size_t i = 0; i < std::size(endings); ++i)
        ::sigaction(endings[i], &previous[i], nullptr);
    ::close(wakeup[0]);
    ::close(wakeup[1]);
    wakeup[0] = wakeup[1] = -1;
}

void endbysignal(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);  // a signal that is blocked
}

}  // namespace plateview

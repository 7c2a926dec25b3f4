// A stand-in engine for the window's tests. The "picture" it is given is a
// text file of orders, one a line, each for one engine ("v1", "v2" or "v3"), its
// words parted by "|" (paths hold blanks):
//   v1|copy|SOURCE|NAME   copy the file SOURCE to the results folder as NAME
//   v1|link|TARGET|NAME   put a symbolic link NAME to TARGET into the results folder
//   v1|record|FILE        write what the call's process looks like now
//   v1|handshake|A|B      write a byte into the named pipe A, then wait for
//                         one from the named pipe B: the test acts meanwhile
//   v1|sleep|SECONDS      sleep that long
//   v1|lock               take the lock that holdlock() takes in the program
//                         that loaded this library, waiting for it at most
//                         a minute (then throw)
//   v1|divide             divide by zero (traps unless the exception is masked)
//   v1|throw|TEXT         throw std::runtime_error(TEXT)
//   v1|crash|SIGNAL       end by the signal of that number, as a crash does
//                         (the default action, whatever handler is installed)
//   v1|exit|N             end the process with exit status N
//   v1|return|N           the result, 1 when not given
// A file that cannot be read gives -1, like an unreadable picture.
#include <QFile>
#include <QTextStream>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cfenv>
#include <csignal>
#include <ctime>
#include <stdexcept>

namespace {

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

void copy(const QString& source, const QString& target)
{
    QFile::remove(target);
    if (!QFile::copy(source, target))
        throw std::runtime_error(("test engine: cannot copy " + source + " to " + target).toStdString());
}

void record(const QString& file, const char* picture, const char* folder)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw std::runtime_error(("test engine: cannot write " + file).toStdString());
    QTextStream text(&out);
    text << "picture=" << QFile::decodeName(picture) << "\n"
         << "folder=" << QFile::decodeName(folder) << "\n"
         << "exceptions=" << fegetexcept() << "\n"
         << "process=" << ::getpid() << "\n"
         << "program=" << QFile::symLinkTarget("/proc/self/exe") << "\n";
}

void takelock()
{
    timespec until{};
    ::clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 60;
    if (::pthread_mutex_timedlock(&lock, &until) != 0)
        throw std::runtime_error("test engine: the lock stayed taken");
    ::pthread_mutex_unlock(&lock);
}

void handshake(const QString& ready, const QString& go)
{
    char byte = 1;
    const int out = ::open(QFile::encodeName(ready).constData(), O_WRONLY);
    const bool told = out >= 0 && ::write(out, &byte, 1) == 1;
    ::close(out);
    const int in = ::open(QFile::encodeName(go).constData(), O_RDONLY);
    const bool heard = in >= 0 && ::read(in, &byte, 1) == 1;
    ::close(in);
    if (!told || !heard)
        throw std::runtime_error("test engine: no handshake");
}

void crash(int signal)
{
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void divide()
{
    volatile double zero = 0.0;
    volatile double result = 1.0 / zero + zero / zero;
    static_cast<void>(result);
}

int follow(const char* picture, const char* folder)
{
    QFile orders(QFile::decodeName(picture));
    if (!orders.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    int result = 1;
    QTextStream lines(&orders);
    for (QString line; lines.readLineInto(&line);) {
        const QStringList words = line.split('|');
        if (words.size() < 2 || words[0] != TESTENGINE_NAME)
            continue;
        const QString& order = words[1];
        const QString rest = words.mid(2).join('|');
        if (order == "copy")
            copy(words.value(2), QFile::decodeName(folder) + words.value(3));
        else if (order == "link")
            QFile::link(words.value(2), QFile::decodeName(folder) + words.value(3));
        else if (order == "sleep")
            ::sleep(rest.toUInt());
        else if (order == "lock")
            takelock();
        else if (order == "record")
            record(rest, picture, folder);
        else if (order == "handshake")
            handshake(words.value(2), words.value(3));
        else if (order == "crash")
            crash(rest.toInt());
        else if (order == "exit")
            ::_exit(rest.toInt());
        else if (order == "divide")
            divide();
        else if (order == "throw")
            throw std::runtime_error(rest.toStdString());
        else if (order == "return")
            result = rest.toInt();
    }
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int getlicplate(const char* picture, const char* folder)
{
    return follow(picture, folder);
}

// Takes the lock of the lock order (or gives it back) in the program that
// loaded this library: a thread of the window that holds a lock while an
// engine call starts.
extern "C" __attribute__((visibility("default"))) void holdlock(bool held)
{
    if (held)
        ::pthread_mutex_lock(&lock);
    else
        ::pthread_mutex_unlock(&lock);
}

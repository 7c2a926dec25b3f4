// The program itself, started on the offscreen platform and ended by a
// signal: it clears its results folder as closing the window does (also of
// the temporary files of a crop writer that died), then ends by that signal;
// during a run too, whose engine's process it ends first.
#include "tests/plateview/windowtesthelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Whether process `pid` has a handler of its own for `signal` (the mask of
// caught signals in /proc/PID/status).
bool catches(pid_t pid, int signal)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1u;
    return false;
}

// The program at `program` started with these arguments on the offscreen
// platform, its per-user cache folder in `xdg`.
pid_t startprogram(const QString& program, const QString& xdg, const QStringList& arguments)
{
    std::vector<QByteArray> words = {QFile::encodeName(program)};
    for (const QString& argument : arguments)
        words.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(xdg));
    pid_t child = 0;
    return ::posix_spawn(&child, argv.front(), nullptr, nullptr, argv.data(), environ) == 0 ? child : -1;
}

// Sends `signal` to the program and waits for it to end by that signal.
void endsbysignal(pid_t child, int signal)
{
    QCOMPARE(::kill(child, signal), 0);
    int status = 0;
    bool ended = false;  // once reaped, waitpid knows the child no more
    QTRY_VERIFY_WITH_TIMEOUT(ended = ended || ::waitpid(child, &status, WNOHANG) == child, 30000);
    QVERIFY2(WIFSIGNALED(status), qPrintable(QString("exit status %1").arg(WEXITSTATUS(status))));
    QCOMPARE(WTERMSIG(status), signal);
}

}  // namespace

class signaltests : public QObject {
    Q_OBJECT

private slots:
    void endingsignalclearstheresultsfolder_data();
    void endingsignalclearstheresultsfolder();
    void endingsignalduringaslowcall_data();
    void endingsignalduringaslowcall();

private:
    void signals_data();
};

void signaltests::signals_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGTERM (kill)") << SIGTERM;
    QTest::newRow("SIGHUP (the terminal closed)") << SIGHUP;
}

void signaltests::endingsignalclearstheresultsfolder_data()
{
    signals_data();
}

void signaltests::endingsignalclearstheresultsfolder()
{
    QFETCH(int, signal);
    // A copy of the program in a folder of its own, as installed: its results
    // folder is the per-user one that XDG_CACHE_HOME names.
    QTemporaryDir folder;
    const QString program = folder.filePath("plateview");
    QVERIFY(QFile::copy(PLATEVIEW_PROGRAM, program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    const QString cache = folder.filePath("xdg/plateview");
    QVERIFY(QDir().mkpath(cache));
    for (const char* crop : {"licplate_v1_0.jpg", "licplate_v2_3.jpg", "licplate_v_notes.txt"})
        windowtests::writefile(cache + "/" + crop, "a crop of the last run");
    windowtests::writedeadtemporaries(cache);
    QStringList kept = windowtests::writekeptentries(cache);
    kept.sort();

    const pid_t child = startprogram(program, folder.filePath("xdg"), {});
    QVERIFY(child > 0);
    QTRY_VERIFY_WITH_TIMEOUT(catches(child, signal), 30000);
    endsbysignal(child, signal);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), kept);
    QVERIFY2(!QFileInfo::exists(folder.filePath("cache")), "a results folder was made beside the program");
}

void signaltests::endingsignalduringaslowcall_data()
{
    signals_data();
}

// The program given orders for a stand-in of variant 1 that writes a crop,
// then sleeps far longer than any wait here: the signal ends the engine's
// process and the program, which clears its results folder.
void signaltests::endingsignalduringaslowcall()
{
    QFETCH(int, signal);
    QTemporaryDir folder;
    const QString program = folder.filePath("plateview");
    const QStringList copies[] = {{PLATEVIEW_PROGRAM, program},
                                  {PLATEVIEW_CALLPROGRAM, folder.filePath("plateviewcall")},
                                  {windowtests::testengine("v1"), folder.filePath("libplatefindv1.so")}};
    for (const QStringList& copy : copies)
        QVERIFY(QFile::copy(copy[0], copy[1]));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile::setPermissions(folder.filePath("plateviewcall"), QFile::ReadOwner | QFile::ExeOwner));
    const QString cache = folder.filePath("xdg/plateview");
    const QString crop = folder.filePath("crop.jpg"), started = folder.filePath("started.txt"),
                  woke = folder.filePath("woke.txt"), orders = folder.filePath("orders.txt");
    windowtests::writejpeg(crop, windowtests::quarters({144, 33}));
    windowtests::writeorders(orders, {"v1|copy|" + crop + "|licplate_v1_0.jpg", "v1|record|" + started, "v1|sleep|3600",
                                      "v1|record|" + woke});

    const pid_t child = startprogram(program, folder.filePath("xdg"), {orders});
    QVERIFY(child > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!windowtests::readrecord(started).value("process").isEmpty(), 30000);
    const pid_t call = windowtests::readrecord(started)["process"].toInt();
    QVERIFY(QFileInfo::exists(cache + "/licplate_v1_0.jpg"));
    endsbysignal(child, signal);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(!windowtests::processexists(call), "the engine's process goes on", 30000);
    QVERIFY(!QFileInfo::exists(woke));
    QCOMPARE(windowtests::cropnames(cache), QStringList());
}

QTEST_MAIN(signaltests)
#include "signaltests.moc"

// Start-up and shutdown outside the window: the results folder and its
// per-user fallback, the engines bound by bare name, the engine call.
#include "plateview/startup.h"
#include "tests/plateview/windowtesthelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cfenv>
#include <cstdlib>
#include <stdexcept>

namespace {

// Sets an environment variable for the life of the object, or unsets it for
// a null value, and puts the old value back.
class environment {
public:
    environment(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~environment()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    environment(const environment&) = delete;
    environment& operator=(const environment&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

void makefile(const QString& path)
{
    windowtests::writefile(path, "in the way");
}

}  // namespace

class startuptests : public QObject {
    Q_OBJECT

private slots:
    void programfileisthisprogram();
    void resultsfolderbesideprogram();
    void existingresultsfolderkeptasitis();
    void resultsfolderfallback_data();
    void resultsfolderfallback();
    void enginesboundbybarename();
    void shutdownreleaseseverything();
    void missingenginenamedwithreason();
};

void startuptests::programfileisthisprogram()
{
    QCOMPARE(QString::fromStdString(plateview::programfile()), QCoreApplication::applicationFilePath());
}

void startuptests::resultsfolderbesideprogram()
{
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("bin"));
    const plateview::resultsfolder folder = plateview::chooseresultsfolder((top.path() + "/bin/plateview").toStdString());
    QCOMPARE(QString::fromStdString(folder.path), top.path() + "/bin/cache/");
    QCOMPARE(QString::fromStdString(folder.problem), QString());
    QVERIFY(QFileInfo(top.path() + "/bin/cache").isDir());
}

void startuptests::existingresultsfolderkeptasitis()
{
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("cache"));
    makefile(top.path() + "/cache/licplate_v1_0.jpg");
    makefile(top.path() + "/cache/mine.txt");
    const plateview::startupvalues values = plateview::startup((top.path() + "/plateview").toStdString());
    QCOMPARE(QString::fromStdString(values.ResultsFolder), top.path() + "/cache/");
    QCOMPARE(QDir(top.path() + "/cache").entryList(QDir::Files, QDir::Name),
             QStringList({"licplate_v1_0.jpg", "mine.txt"}));
}

// The folder beside the program is blocked by a file named "cache" in every
// row but the first; the rows differ in what the per-user variables give.
void startuptests::resultsfolderfallback_data()
{
    QTest::addColumn<bool>("blockbeside");
    QTest::addColumn<QString>("xdgcache");  // "<top>" stands for the test's folder; "-" unset
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("expected");  // the folder chosen, "<top>" as above
    QTest::addColumn<QString>("problem");   // a part of the problem text; empty for none

    QTest::newRow("beside the program first") << false << "<top>/xdg" << "<top>/home" << "<top>/bin/cache/" << "";
    QTest::newRow("XDG_CACHE_HOME next") << true << "<top>/xdg" << "<top>/home" << "<top>/xdg/plateview/" << "";
    QTest::newRow("~/.cache without XDG_CACHE_HOME") << true << "-" << "<top>/home" << "<top>/home/.cache/plateview/"
                                                     << "";
    QTest::newRow("a relative XDG_CACHE_HOME is ignored") << true << "xdg" << "<top>/home"
                                                          << "<top>/home/.cache/plateview/" << "";
    QTest::newRow("neither can be made") << true << "<top>/blocked/xdg" << "<top>/home" << "<top>/blocked/xdg/plateview/"
                                         << "no results folder can be written: <top>/bin/cache/: Not a directory; "
                                            "<top>/blocked/xdg/plateview/: Not a directory";
    QTest::newRow("no per-user folder named") << true << "-" << "-" << "<top>/bin/cache/"
                                              << "neither XDG_CACHE_HOME nor HOME names a folder";
}

void startuptests::resultsfolderfallback()
{
    QFETCH(bool, blockbeside);
    QFETCH(QString, xdgcache);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QFETCH(QString, problem);

    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("bin"));
    if (blockbeside)
        makefile(top.path() + "/bin/cache");
    makefile(top.path() + "/blocked");
    const auto value = [&](const QString& text) {
        return text == "-" ? QByteArray() : QFile::encodeName(QString(text).replace("<top>", top.path()));
    };
    const environment xdg("XDG_CACHE_HOME", value(xdgcache));
    const environment homefolder("HOME", value(home));

    const plateview::resultsfolder folder = plateview::chooseresultsfolder((top.path() + "/bin/plateview").toStdString());
    QCOMPARE(QString::fromStdString(folder.path), expected.replace("<top>", top.path()));
    QVERIFY2(QString::fromStdString(folder.problem).contains(problem.replace("<top>", top.path())),
             folder.problem.c_str());
    QCOMPARE(folder.problem.empty(), problem.isEmpty());
    if (folder.problem.empty())
        QVERIFY(QFileInfo(QString::fromStdString(folder.path)).isDir());
}

// This test program lies beside the engines, and its RUNPATH is that of the
// window program: bare names find them as they find the program's.
void startuptests::enginesboundbybarename()
{
    QTemporaryDir top;
    std::feclearexcept(FE_ALL_EXCEPT);
    const int enabled = fegetexcept();
    plateview::startupvalues values = plateview::startup((top.path() + "/plateview").toStdString());
    QCOMPARE(fegetexcept(), enabled);
    QVERIFY2(values.DllV1.entry, values.DllV1.error.c_str());
    QVERIFY(values.DllV1.handle);
    QCOMPARE(values.DllV1.entry("/no/such/picture.jpg", values.ResultsFolder.c_str()), -1);
#ifdef PLATEVIEW_HAVE_V2
    QVERIFY2(values.DllV2.entry, values.DllV2.error.c_str());
    QCOMPARE(values.DllV2.entry("/no/such/picture.jpg", values.ResultsFolder.c_str()), -1);
#endif
    QVERIFY2(values.DllV3.entry, values.DllV3.error.c_str());
    QCOMPARE(values.DllV3.entry("/no/such/picture.jpg", values.ResultsFolder.c_str()), -1);
    plateview::shutdown(values);
}

void startuptests::shutdownreleaseseverything()
{
    QTemporaryDir top;
    plateview::startupvalues values = plateview::startup((top.path() + "/plateview").toStdString());
    plateview::shutdown(values);
    QVERIFY(values.ResultsFolder.empty());
    QVERIFY(!values.DllV1.handle && !values.DllV1.entry);
    QVERIFY(!values.DllV2.handle && !values.DllV2.entry);
    QVERIFY(!values.DllV3.handle && !values.DllV3.entry);
    QVERIFY2(QFileInfo(top.path() + "/cache").isDir(), "the results folder itself stays");
}

void startuptests::missingenginenamedwithreason()
{
    const platefind::boundengine missing = platefind::bindengine("/no/such/libplatefindv1.so");
    try {
        plateview::callengine(missing, "platefindv1", "picture.jpg", "/tmp/");
        QFAIL("a missing engine was called");
    } catch (const std::runtime_error& failure) {
        QCOMPARE(QString(failure.what()),
                 QString("the engine platefindv1 cannot be used: /no/such/libplatefindv1.so: cannot open shared "
                         "object file: No such file or directory"));
    }
}

QTEST_GUILESS_MAIN(startuptests)
#include "startuptests.moc"

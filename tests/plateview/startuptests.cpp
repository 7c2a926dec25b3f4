// Start-up and shutdown outside the window: the results folder of a build
// tree and of an installed program, the engines bound by bare name, the
// engine call.
#include "plateview/enginecall.h"
#include "plateview/startup.h"
#include "platefindlib/engines.h"
#include "tests/plateview/windowtesthelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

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

// `folder` made a build tree's folder of programs: the build's marker beside
// the program file returned.
QString buildtreeprogram(const QString& folder)
{
    windowtests::writefile(folder + "/" + plateview::buildtreemarker, {});
    return folder + "/plateview";
}

}  // namespace

class startuptests : public QObject {
    Q_OBJECT

private slots:
    void programfileisthisprogram();
    void thisbuildtreeisone();
    void existingresultsfolderkeptasitis();
    void resultsfolder_data();
    void resultsfolder();
    void enginesboundbybarename();
    void eachenginereadbyitsvariant();
    void callprogramfound_data();
    void callprogramfound();
    void shutdownreleaseseverything();
    void missingenginenamedwithreason();
};

void startuptests::programfileisthisprogram()
{
    QCOMPARE(QString::fromStdString(plateview::programfile()), QCoreApplication::applicationFilePath());
}

// This test program lies among the programs of the build tree, beside the
// marker the build made there; a copy of it elsewhere is as installed.
void startuptests::thisbuildtreeisone()
{
    QTemporaryDir top;
    const environment xdg("XDG_CACHE_HOME", QFile::encodeName(top.path() + "/xdg"));
    const plateview::resultsfolder here = plateview::chooseresultsfolder(plateview::programfile());
    QCOMPARE(QString::fromStdString(here.path), QCoreApplication::applicationDirPath() + "/cache/");
    QCOMPARE(QString::fromStdString(here.problem), QString());

    QVERIFY(QDir(top.path()).mkpath("bin"));
    const QString copy = top.path() + "/bin/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    const plateview::resultsfolder installed = plateview::chooseresultsfolder(QFile::encodeName(copy).toStdString());
    QCOMPARE(QString::fromStdString(installed.path), top.path() + "/xdg/plateview/");
    QCOMPARE(QString::fromStdString(installed.problem), QString());
    QVERIFY2(!QFileInfo::exists(top.path() + "/bin/cache"), "a folder was made beside the installed program");
}

void startuptests::existingresultsfolderkeptasitis()
{
    QTemporaryDir top;
    QVERIFY(QDir(top.path()).mkpath("cache"));
    makefile(top.path() + "/cache/licplate_v1_0.jpg");
    makefile(top.path() + "/cache/mine.txt");
    const plateview::startupvalues values = plateview::startup(buildtreeprogram(top.path()).toStdString());
    QCOMPARE(QString::fromStdString(values.ResultsFolder), top.path() + "/cache/");
    QCOMPARE(QDir(top.path() + "/cache").entryList(QDir::Files, QDir::Name),
             QStringList({"licplate_v1_0.jpg", "mine.txt"}));
}

// The program lies in <top>/bin, beside the build's marker or not; "<top>"
// stands for the test's folder.
void startuptests::resultsfolder_data()
{
    QTest::addColumn<bool>("buildtree");
    QTest::addColumn<QString>("blocked");   // a file put in the way; empty for none
    QTest::addColumn<QString>("readonly");  // a folder made that this user may not write into; empty for none
    QTest::addColumn<QString>("xdgcache");  // "-" unset
    QTest::addColumn<QString>("home");      // "-" unset
    QTest::addColumn<QString>("expected");  // the folder chosen
    QTest::addColumn<QString>("problem");   // empty for none
    const QString unwritable = "no results folder can be written: ";

    // From the build tree: beside the program, whatever the per-user folder.
    QTest::newRow("build tree")
        << true << "" << "" << "<top>/xdg" << "<top>/home" << "<top>/bin/cache/" << "";
    QTest::newRow("build tree, no per-user folder named")
        << true << "" << "" << "-" << "-" << "<top>/bin/cache/" << "";
    QTest::newRow("build tree, its cache cannot be made")
        << true << "<top>/bin/cache" << "" << "<top>/xdg" << "<top>/home" << "<top>/bin/cache/"
        << unwritable + "<top>/bin/cache/: Not a directory";
    QTest::newRow("build tree, its cache cannot be written")
        << true << "" << "<top>/bin/cache" << "<top>/xdg" << "<top>/home" << "<top>/bin/cache/"
        << unwritable + "<top>/bin/cache/: Permission denied";

    // Installed: the per-user folder, never one beside the program.
    QTest::newRow("installed, XDG_CACHE_HOME set")
        << false << "" << "" << "<top>/xdg" << "<top>/home" << "<top>/xdg/plateview/" << "";
    QTest::newRow("installed, XDG_CACHE_HOME unset")
        << false << "" << "" << "-" << "<top>/home" << "<top>/home/.cache/plateview/" << "";
    QTest::newRow("installed, XDG_CACHE_HOME empty")
        << false << "" << "" << "" << "<top>/home" << "<top>/home/.cache/plateview/" << "";
    QTest::newRow("installed, XDG_CACHE_HOME relative, ignored")
        << false << "" << "" << "xdg" << "<top>/home" << "<top>/home/.cache/plateview/" << "";
    QTest::newRow("installed, the per-user folder cannot be made")
        << false << "<top>/xdg" << "" << "<top>/xdg" << "<top>/home" << "<top>/xdg/plateview/"
        << unwritable + "<top>/xdg/plateview/: Not a directory";
    QTest::newRow("installed, the per-user folder cannot be written")
        << false << "" << "<top>/xdg/plateview" << "<top>/xdg" << "<top>/home" << "<top>/xdg/plateview/"
        << unwritable + "<top>/xdg/plateview/: Permission denied";
    QTest::newRow("installed, no per-user folder named")
        << false << "" << "" << "-" << "-" << "" << unwritable + "neither XDG_CACHE_HOME nor HOME names a folder";
    QTest::newRow("installed, HOME relative")
        << false << "" << "" << "-" << "home" << "" << unwritable + "neither XDG_CACHE_HOME nor HOME names a folder";
}

void startuptests::resultsfolder()
{
    QFETCH(bool, buildtree);
    QFETCH(QString, blocked);
    QFETCH(QString, readonly);
    QFETCH(QString, xdgcache);
    QFETCH(QString, home);
    QFETCH(QString, expected);
    QFETCH(QString, problem);
    if (!readonly.isEmpty() && ::geteuid() == 0)
        QSKIP("root may write into any folder");

    QTemporaryDir top;
    const auto intop = [&](QString text) { return text.replace("<top>", top.path()); };
    QVERIFY(QDir(top.path()).mkpath("bin"));
    const QString program = buildtree ? buildtreeprogram(top.path() + "/bin") : top.path() + "/bin/plateview";
    if (!blocked.isEmpty())
        makefile(intop(blocked));
    if (!readonly.isEmpty()) {
        QVERIFY(QDir().mkpath(intop(readonly)));
        QVERIFY(QFile::setPermissions(intop(readonly), QFile::ReadOwner | QFile::ExeOwner));
    }
    const auto value = [&](const QString& text) { return text == "-" ? QByteArray() : QFile::encodeName(intop(text)); };
    const environment xdg("XDG_CACHE_HOME", value(xdgcache));
    const environment homefolder("HOME", value(home));

    const plateview::resultsfolder folder = plateview::chooseresultsfolder(program.toStdString());
    QCOMPARE(QString::fromStdString(folder.path), intop(expected));
    QCOMPARE(QString::fromStdString(folder.problem), intop(problem));
    if (problem.isEmpty())
        QVERIFY(QFileInfo(intop(expected)).isDir());
    // Only the folder chosen is made, or tried.
    const QString other = top.path() + (buildtree ? "/xdg" : "/bin/cache");
    QVERIFY2(!QFileInfo::exists(other), qPrintable(other + " was made"));
}

// This test program lies beside the engines, and its RUNPATH is that of the
// window program: bare names find them as they find the program's.
void startuptests::enginesboundbybarename()
{
    QTemporaryDir top;
    std::feclearexcept(FE_ALL_EXCEPT);
    const int enabled = fegetexcept();
    plateview::startupvalues values = plateview::startup(buildtreeprogram(top.path()).toStdString());
    QCOMPARE(fegetexcept(), enabled);
    QCOMPARE(values.engines.size(), plateview::enginetable().size());
    for (std::size_t i = 0; i < values.engines.size(); ++i) {
        const platefind::boundengine& engine = values.engines[i];
        QVERIFY2(engine.entry, qPrintable(QString::fromStdString(plateview::enginetable()[i].library + ": " + engine.error)));
        QVERIFY(engine.handle);
        QCOMPARE(engine.entry("/no/such/picture.jpg", values.ResultsFolder.c_str()), -1);
    }
    plateview::shutdown(values);
}

// The window finds a crop's plate by the engine named in the crop's file
// name ("licplate_v2_0.jpg"): each row's variant in platefindlib must write
// the crops of that name.
void startuptests::eachenginereadbyitsvariant()
{
    for (const plateview::enginerow& row : plateview::enginetable())
        QCOMPARE(QString(row.variant->prefix), QString("licplate_%1_").arg(row.variant->name));
}

// The program of the engine calls, where the engines are: beside the
// window (a build tree, and this test program's own folder), else in the
// engines' folder of an install; named beside the window when neither holds it.
void startuptests::callprogramfound_data()
{
    QTest::addColumn<QString>("place");  // of the call program under the top folder; empty: none
    QTest::addColumn<QString>("found");
    QTest::newRow("beside the window") << "bin/plateviewcall" << "bin/plateviewcall";
    QTest::newRow("in the engines' folder") << PLATEVIEW_ENGINE_DIR "/plateviewcall" << PLATEVIEW_ENGINE_DIR "/plateviewcall";
    QTest::newRow("nowhere") << "" << "bin/plateviewcall";
}

void startuptests::callprogramfound()
{
    QFETCH(QString, place);
    QFETCH(QString, found);
    QTemporaryDir top;
    QVERIFY(QDir().mkpath(top.filePath("bin")));
    if (!place.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(top.filePath(place)).path()));
        QVERIFY(QFile::copy(QString::fromStdString(plateview::callprogramfile(plateview::programfile())), top.filePath(place)));
    }
    QCOMPARE(QString::fromStdString(plateview::callprogramfile(top.filePath("bin/plateview").toStdString())),
             top.filePath(found));
    QCOMPARE(QString::fromStdString(plateview::callprogramfile(plateview::programfile())),
             QFileInfo(QString::fromStdString(plateview::programfile())).path() + "/plateviewcall");
}

void startuptests::shutdownreleaseseverything()
{
    QTemporaryDir top;
    plateview::startupvalues values = plateview::startup(buildtreeprogram(top.path()).toStdString());
    plateview::shutdown(values);
    QVERIFY(values.ResultsFolder.empty());
    for (const platefind::boundengine& engine : values.engines)
        QVERIFY(!engine.handle && !engine.entry);
    QVERIFY2(QFileInfo(top.path() + "/cache").isDir(), "the results folder itself stays");
}

void startuptests::missingenginenamedwithreason()
{
    const platefind::boundengine missing = platefind::bindengine("/no/such/libplatefindv1.so");
    try {
        plateview::callserver calls(plateview::callprogramfile(plateview::programfile()));
        QEventLoop waiting;
        plateview::callengine(missing, plateview::enginetable()[0], "picture.jpg", "/tmp/", calls, waiting);
        QFAIL("a missing engine was called");
    } catch (const std::runtime_error& failure) {
        QCOMPARE(QString(failure.what()),
                 QString("the engine platefindv1 cannot be used: /no/such/libplatefindv1.so: cannot open shared "
                         "object file: No such file or directory"));
    }
}

QTEST_GUILESS_MAIN(startuptests)
#include "startuptests.moc"

// The window against bad crop files and a results folder that changes under
// it: crops replaced after loading, links pointing out of the folder, the
// folder deleted while the window is open, and a folder on a read-only file
// system. Each ends in the specified message or state, quietly, and the
// window stays usable.
#include "plateview/licplateform.h"
#include "tests/common/testhelpers.h"
#include "tests/plateview/windowtesthelpers.h"
#include "tests/robustness/badpictures.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const QString prefix = plateview::runfailureprefix;

// A file system of our own needs a mount namespace of our own: made before
// any thread starts (unshare refuses a process with threads), so that what
// this program mounts is seen by it alone and goes when it ends. Empty when
// that worked, else why not (mounting needs root's CAP_SYS_ADMIN).
const QString privatemounts = [] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return QString("no mount namespace of our own: ") + std::strerror(errno);
    return QString();
}();

// A tmpfs at `folder`, filled by `fill` and then made read-only.
QString mountreadonly(const QString& folder, const std::function<void()>& fill)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, "size=4m") != 0)
        return QString("cannot mount a tmpfs: ") + std::strerror(errno);
    fill();
    if (::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return QString("cannot make the tmpfs read-only: ") + std::strerror(errno);
    return {};
}

// What was printed, less the offscreen platform's own note when a message
// box is shown.
QString printedbywindow(const std::string& printed)
{
    QStringList lines = QString::fromStdString(printed).split('\n', Qt::SkipEmptyParts);
    lines.removeIf([](const QString& line) { return line.contains("This plugin does not support propagateSizeHints()"); });
    return lines.join('\n');
}

QImage shown(const plateview::Tlicplateform& form)
{
    return form.img->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage picturein(const QString& file)
{
    return QImage(file).convertToFormat(QImage::Format_RGB32);
}

}  // namespace

class windowrobustness : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void badcropfiles_data();
    void badcropfiles();
    void cropsreplacedafterloadingshowwhatwasloaded();
    void linksoutofthefolder_data();
    void linksoutofthefolder();
    void resultsfolderdeletedwhileopen();
    void readonlyfilesystem_data();
    void readonlyfilesystem();
    void readonlyfilesystematstartup_data();
    void readonlyfilesystematstartup();

private:
    QString work(const QString& name) const { return work_->path() + "/" + name; }
    QString file(const QString& name) const { return folder_ + "/" + name; }
    // A crop file in the work folder: quarters, or one colour.
    QString cropsource(const QString& name, const QColor& colour = {});
    QString orders(const QStringList& lines);
    // A car with a plate that the real v1 and v2 engines find.
    QString platepicture();
    void makewindow(const QString& folder, const QString& v1library, const QString& v2library);
    // The window after a run that ended: nothing shown, no step possible, the
    // caption back.
    void checkidle();

    std::unique_ptr<QTemporaryDir> work_;  // sources, orders, links' targets
    QString folder_;                       // the results folder
    plateview::startupvalues values_;
    std::unique_ptr<plateview::Tlicplateform> form_;
    std::unique_ptr<windowtests::modalwatch> watch_;
};

void windowrobustness::init()
{
    work_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/robustness õ-XXXXXX");
    QVERIFY(work_->isValid());
    folder_ = work("tulemused");
    QVERIFY(QDir().mkpath(folder_));
    watch_ = std::make_unique<windowtests::modalwatch>();
    makewindow(folder_, windowtests::testengine("v1"), windowtests::testengine("v2"));
}

void windowrobustness::makewindow(const QString& folder, const QString& v1library, const QString& v2library)
{
    QVERIFY(windowtests::reopenwindow(form_, values_, folder, v1library, v2library));
}

void windowrobustness::cleanup()
{
    watch_.reset();
    form_.reset();
    plateview::shutdown(values_);
    ::umount2(QFile::encodeName(work("ro")).constData(), MNT_DETACH);
    work_.reset();
}

QString windowrobustness::cropsource(const QString& name, const QColor& colour)
{
    QImage picture = windowtests::quarters({144, 33});
    if (colour.isValid())
        picture.fill(colour);
    windowtests::writejpeg(work(name), picture);
    return work(name);
}

QString windowrobustness::orders(const QStringList& lines)
{
    windowtests::writeorders(work("orders.txt"), lines);
    return work("orders.txt");
}

QString windowrobustness::platepicture()
{
    const cv::Mat car = testhelpers::drawcar(cv::Size(320, 240), {{{160, 150}, {100, 24}, 0}});
    const QString picture = work("auto.png");
    [&] { QVERIFY(cv::imwrite(QFile::encodeName(picture).toStdString(), car)); }();
    return picture;
}

void windowrobustness::checkidle()
{
    QVERIFY(!form_->img->isVisible());
    QVERIFY(!form_->sp1->isEnabled());
    QVERIFY(!form_->sp2->isEnabled());
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
}

// Bad files under a crop's name, second after a good crop, so that the header
// is read when the run loads them and the pixels are decoded when the arrow
// shows them. A JPEG reader's warnings are never printed.
void windowrobustness::badcropfiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("loadfailure");  // after the file's path; empty when it loads
    QTest::addColumn<QString>("showfailure");  // the start of the text after the path; empty when it shows
    const auto jpeg = [](const cv::Mat& picture) { return QByteArray::fromStdString(robustness::encode(".jpg", picture)); };
    const auto png = [](const cv::Mat& picture) { return QByteArray::fromStdString(robustness::encode(".png", picture)); };
    const auto bytes = [](const std::string& made) { return QByteArray::fromStdString(made); };
    const QString notjpeg = ": not a JPEG picture: Not a JPEG file: starts with 0x89 0x50";

    // The JPEG reader fills in what it cannot decode, quietly.
    QTest::newRow("a truncated JPEG") << bytes(robustness::truncatedjpeg(robustness::platepicture())) << "" << "";
    QTest::newRow("a JPEG with damaged entropy data") << bytes(robustness::damagedjpeg(robustness::platepicture())) << "" << "";
    // Sizes and layouts it reads.
    QTest::newRow("a 1 x 1 JPEG") << jpeg(cv::Mat(1, 1, CV_8UC3, cv::Scalar(40, 80, 120))) << "" << "";
    QTest::newRow("a 1 x 5000 JPEG") << jpeg(cv::Mat(5000, 1, CV_8UC3, cv::Scalar(40, 80, 120))) << "" << "";
    QTest::newRow("a 5000 x 1 JPEG") << jpeg(cv::Mat(1, 5000, CV_8UC3, cv::Scalar(40, 80, 120))) << "" << "";
    QTest::newRow("a grey JPEG") << jpeg(robustness::withlayout(CV_8UC1, robustness::platepicture())) << "" << "";
    QTest::newRow("a CMYK JPEG") << bytes(robustness::cmykjpeg(robustness::platepicture())) << "" << "";
    QTest::newRow("a JPEG with an orientation tag") << bytes(robustness::orientedjpeg(robustness::platepicture())) << "" << "";
    // No JPEG at all: refused when loaded.
    QTest::newRow("a 16-bit PNG") << png(robustness::withlayout(CV_16UC3, robustness::platepicture())) << notjpeg << "";
    QTest::newRow("a PNG claiming 100000 x 100000 pixels") << bytes(robustness::claimingpng(100000, 100000)) << notjpeg << "";
    // A header that reads but claims more pixels than the reader will take.
    QTest::newRow("a JPEG claiming 16385 x 16385 pixels")
        << bytes(robustness::claimingjpeg(16385, 16385)) << "" << ": the picture cannot be decoded: ";
}

void windowrobustness::badcropfiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, loadfailure);
    QFETCH(QString, showfailure);
    const QString good = cropsource("good.jpg");
    windowtests::writefile(work("bad.jpg"), bytes);
    const QString bad = file("licplate_v1_1.jpg");
    const QString runorders = orders({"v1|copy|" + good + "|licplate_v1_0.jpg", "v1|copy|" + work("bad.jpg") + "|licplate_v1_1.jpg"});

    const std::string printed = testhelpers::capturedoutput([&] {
        form_->runonpicture(runorders);
        if (loadfailure.isEmpty())
            QTest::mouseClick(form_->sp2, Qt::LeftButton);
    });
    QCOMPARE(printedbywindow(printed), QString());
    if (!loadfailure.isEmpty()) {
        QCOMPARE(watch_->boxes.size(), 1);
        QCOMPARE(watch_->boxes.front().text, prefix + bad + loadfailure);
        checkidle();
    } else if (!showfailure.isEmpty()) {
        // As an unhandled failure: the crop's message, the buttons as they were.
        QCOMPARE(watch_->boxes.size(), 1);
        QVERIFY2(watch_->boxes.front().text.startsWith(bad + showfailure), qPrintable(watch_->boxes.front().text));
        QCOMPARE(form_->currentindex(), 1);
        QVERIFY(!form_->sp1->isEnabled());
        QVERIFY(form_->sp2->isEnabled());
    } else {
        QCOMPARE(watch_->boxes.size(), 0);
        QCOMPARE(form_->currentindex(), 1);
        QCOMPARE(shown(*form_), picturein(work("bad.jpg")));
        QVERIFY(form_->sp1->isEnabled());
    }
    // Usable after it all: back to the good crop, and a new run.
    if (loadfailure.isEmpty()) {
        QTest::mouseClick(form_->sp1, Qt::LeftButton);
        QCOMPARE(shown(*form_), picturein(good));
    }
    form_->runonpicture(orders({"v1|copy|" + good + "|licplate_v1_0.jpg"}));
    QCOMPARE(form_->images().size(), std::size_t{1});
    QVERIFY(form_->img->isVisible());
}

// A loaded crop is its file's bytes: garbage written over the files after the
// run, or the files gone, change nothing of what the arrows show.
void windowrobustness::cropsreplacedafterloadingshowwhatwasloaded()
{
    const QString first = cropsource("first.jpg");
    const QString second = cropsource("second.jpg", QColor(90, 160, 40));
    form_->runonpicture(orders({"v1|copy|" + first + "|licplate_v1_0.jpg", "v1|copy|" + second + "|licplate_v1_1.jpg"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY(form_->sp2->isEnabled());

    windowtests::writefile(file("licplate_v1_1.jpg"), "garbage, no JPEG at all");
    QVERIFY(QFile::remove(file("licplate_v1_0.jpg")));
    QTest::mouseClick(form_->sp2, Qt::LeftButton);
    QCOMPARE(form_->currentindex(), 1);
    QCOMPARE(shown(*form_), picturein(second));
    QTest::mouseClick(form_->sp1, Qt::LeftButton);
    QCOMPARE(form_->currentindex(), 0);
    QCOMPARE(shown(*form_), picturein(first));
    QCOMPARE(watch_->boxes.size(), 0);

    // The next run clears the garbage like any entry and goes on.
    form_->runonpicture(orders({"v1|copy|" + second + "|licplate_v1_0.jpg"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(windowtests::cropnames(folder_), QStringList({"licplate_v1_0.jpg"}));
    QCOMPARE(shown(*form_), picturein(second));
}

// Links that an engine left under crop names, pointing out of the results
// folder. Loading reads through them (a link to a JPEG shows it; one to a
// folder or to nothing fails the run with the reader's words); clearing the
// folder, here by closing the window, removes each link itself and leaves
// what it points at as it was.
void windowrobustness::linksoutofthefolder_data()
{
    QTest::addColumn<QString>("target");  // in the work folder
    QTest::addColumn<QString>("reason");  // after the link's path in the message; empty: no message
    QTest::newRow("a link to a JPEG") << "outside.jpg" << "";
    QTest::newRow("a link to a folder") << "outside" << ": file to open is a directory";
    QTest::newRow("a link to nothing") << "nothing.jpg" << ": No such file or directory";
}

void windowrobustness::linksoutofthefolder()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    const QString outside = cropsource("outside.jpg");
    QVERIFY(QDir().mkpath(work("outside")));
    windowtests::writefile(work("outside/keep.txt"), "keep me");
    const std::string jpegbefore = testhelpers::readbytes(QFile::encodeName(outside).toStdString());
    form_->runonpicture(orders({"v1|link|" + work(target) + "|licplate_v1_0.jpg"}));
    const QString link = file("licplate_v1_0.jpg");
    QVERIFY(QFileInfo(link).isSymLink());
    if (reason.isEmpty()) {
        QCOMPARE(watch_->boxes.size(), 0);
        QCOMPARE(shown(*form_), picturein(outside));
    } else {
        QCOMPARE(watch_->boxes.size(), 1);
        QCOMPARE(watch_->boxes.front().text, prefix + link + reason);
        checkidle();
    }

    form_->close();
    form_.reset();
    QCOMPARE(windowtests::cropnames(folder_), QStringList());
    QCOMPARE(testhelpers::readbytes(QFile::encodeName(outside).toStdString()), jpegbefore);
    QCOMPARE(testhelpers::readbytes(QFile::encodeName(work("outside/keep.txt")).toStdString()), std::string("keep me"));
    QVERIFY(!QFileInfo::exists(work("nothing.jpg")));
}

// The real engines write nothing into a folder that is gone, and the run that
// lists it fails naming it; once the folder is back, runs go on.
void windowrobustness::resultsfolderdeletedwhileopen()
{
    makewindow(folder_, QString::fromStdString(testhelpers::builtfile("libplatefindv1.so")),
               QString::fromStdString(testhelpers::builtfile("libplatefindv2.so")));
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    const QString picture = platepicture();
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY2(!windowtests::cropnames(folder_).isEmpty(), "no plate found");

    QVERIFY(QDir(folder_).removeRecursively());
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().text, prefix + folder_ + "/: No such file or directory");
    checkidle();
    QVERIFY2(!QFileInfo::exists(folder_), "the folder was made again");

    QVERIFY(QDir().mkpath(folder_));
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 1);
    QVERIFY(form_->img->isVisible());
    QCOMPARE(form_->images().size(), static_cast<std::size_t>(windowtests::cropnames(folder_).size()));
}

// A results folder on a read-only file system: nothing in it can be deleted
// or written, so the real engines' crops are not written (their -1 is not the
// window's business), and what was there is loaded again as if the run had
// made it: an old crop is shown, an entry that is no JPEG fails the run.
void windowrobustness::readonlyfilesystem_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");  // after the entry's path in the message; empty: no message
    QTest::newRow("an old crop is shown again") << "licplate_v1_0.jpg" << "";
    QTest::newRow("an entry that is no crop fails the run")
        << "licplate_v_notes.txt" << ": not a JPEG picture: Not a JPEG file: starts with 0x6e 0x6f";
}

void windowrobustness::readonlyfilesystem()
{
    QFETCH(QString, entry);
    QFETCH(QString, reason);
    if (!privatemounts.isEmpty())
        QSKIP(qPrintable(privatemounts));
    const QString old = cropsource("old.jpg");
    const QString results = work("ro/results");
    QVERIFY(QDir().mkpath(work("ro")));
    const QString mounted = mountreadonly(work("ro"), [&] {
        QDir().mkpath(results);
        if (entry.endsWith(".jpg"))
            QFile::copy(old, results + "/" + entry);
        else
            windowtests::writefile(results + "/" + entry, "notes");
    });
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));

    makewindow(results, QString::fromStdString(testhelpers::builtfile("libplatefindv1.so")),
               QString::fromStdString(testhelpers::builtfile("libplatefindv2.so")));
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    form_->runonpicture(platepicture());
    QCOMPARE(windowtests::cropnames(results), QStringList({entry}));
    if (reason.isEmpty()) {
        QCOMPARE(watch_->boxes.size(), 0);
        QCOMPARE(form_->images().size(), std::size_t{1});
        QCOMPARE(shown(*form_), picturein(old));
        QVERIFY(!form_->sp2->isEnabled());
    } else {
        QCOMPARE(watch_->boxes.size(), 1);
        QCOMPARE(watch_->boxes.front().text, prefix + results + "/" + entry + reason);
        checkidle();
    }
    form_->close();
    form_.reset();
    QCOMPARE(windowtests::cropnames(results), QStringList({entry}));
}

// At start-up the results folder cannot be made on a read-only file system,
// beside a program of a build tree or in the per-user folder of an installed
// one: every run fails naming it, and no engine runs.
void windowrobustness::readonlyfilesystematstartup_data()
{
    QTest::addColumn<bool>("buildtree");
    QTest::addColumn<QString>("folder");  // the results folder tried, in the read-only one
    QTest::newRow("build tree") << true << "/bin/cache/";
    QTest::newRow("installed") << false << "/xdg/plateview/";
}

void windowrobustness::readonlyfilesystematstartup()
{
    QFETCH(bool, buildtree);
    QFETCH(QString, folder);
    if (!privatemounts.isEmpty())
        QSKIP(qPrintable(privatemounts));
    const QString ro = work("ro");
    QVERIFY(QDir().mkpath(ro));
    const QString mounted = mountreadonly(ro, [&] {
        QDir().mkpath(ro + "/bin");
        QDir().mkpath(ro + "/xdg");
        if (buildtree)
            windowtests::writefile(ro + "/bin/" + plateview::buildtreemarker, {});
    });
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    const QByteArray xdg = qgetenv("XDG_CACHE_HOME");
    const bool hadxdg = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    const auto restore = qScopeGuard([&] { hadxdg ? qputenv("XDG_CACHE_HOME", xdg) : qunsetenv("XDG_CACHE_HOME"); });
    qputenv("XDG_CACHE_HOME", QFile::encodeName(ro + "/xdg"));

    const plateview::resultsfolder chosen = plateview::chooseresultsfolder(QFile::encodeName(ro + "/bin/plateview").toStdString());
    const QString problem = "no results folder can be written: " + ro + folder + ": Read-only file system";
    QCOMPARE(QString::fromStdString(chosen.problem), problem);

    values_.ResultsFolderProblem = chosen.problem;
    const QString record = work("record.txt");
    form_->runonpicture(orders({"v1|record|" + record}));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().text, prefix + problem);
    QVERIFY2(!QFile::exists(record), "an engine ran");
    checkidle();
}

QTEST_MAIN(windowrobustness)
#include "windowrobustness.moc"

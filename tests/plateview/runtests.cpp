// Runs of the window: with stand-in engines that write chosen files, fail or
// throw, and with the real engines on drawn car pictures.
#include "plateview/licplateform.h"
#include "tests/common/testhelpers.h"
#include "tests/plateview/windowtesthelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <dlfcn.h>

#include <csignal>
#include <cfenv>
#include <future>
#include <memory>
#include <thread>

namespace {

// The title expected while an engine works, built from plateview's own suffix so that a rewording
// there needs no change here. Before and after a run the title is the plain "Licence plate".
const QString waitingcaption = QString("Licence plate") + plateview::waitingsuffix;
// Starts the text of a box that reports a failed run. A crop that fails later, when it is stepped
// to, is reported without it, so the tests can tell the two cases apart.
const QString prefix = plateview::runfailureprefix;

// The file names in the window's own list, in stepping order. windowtests::cropnames reads the
// folder instead, and the two differ after an engine fails: the file stays on disk while this list
// is empty.
QStringList imagenames(const plateview::Tlicplateform& form)
{
    QStringList names;
    for (const plateview::platecrop& crop : form.images())
        names.append(QFileInfo(crop.file).fileName());
    return names;
}

}  // namespace

class runtests : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function and each data row, and cleanup after it, so no
    // window, folder or recorded box carries over to the next.
    void init();
    void cleanup();

    void nonecheckedcallsnothing();
    void onecrop();
    void twocropsandthearrows();
    void arrowkeysstepwhenenabled();
    void cropsofv1andv2innameorder();
    void thirdenginerunswhencheckedandstepsafterthesecond();
    void missingthirdenginenamed();
    void foreignentriesdeletedbeforearun();
    void linkdeleteditselfnotitstarget();
    // Qt Test pairs a slot ending in _data with the slot of the same name without it: the first
    // fills a table, the second runs once per row.
    void undeletableorunreadableentryfailstherun_data();
    void undeletableorunreadableentryfailstherun();
    void firstcropundecodablefailstherun();
    void latercropundecodablefailswhenshown();
    void missingenginefailsbeforeanyengineruns();
    void enginewithoutexportnamed();
    void missingengineunusedrunsfine();
    void throwingenginefailstherun();
    void crashingenginefailstherun_data();
    void crashingenginefailstherun();
    void engineresultisnotused();
    void standinscropsshowasnotread();
    void theenginecall();
    void thewindowduringacall();
    void callstartsafreshprogram();
    void closingduringacallendsit();
    void longreadinglinecutwithwholelineintooltip();
    void inputduringarunisdropped();
    void unusableresultsfolderfailstherun();
    void dialogchoosesthepicture();
    void droppedphotostartsarun();
    void dialogopensinthelastpicturesfolder();
    void dropofotherthingsrefused_data();
    void dropofotherthingsrefused();
    void largecropcutoffatrightandbottom();
    void closingthewindowdeletesthecrops();
    void realengines_data();
    void realengines();

private:
    // Orders for the test engines, written to a file that the run is given.
    QString orders(const QStringList& lines);
    // A crop file of `size` (quartered colours) for the engines to copy.
    QString cropsource(const QString& name, QSize size = {144, 33});
    // A run whose engine writes two crops, the one at `at` (0 or 1) with a
    // good header and pixels that cannot be decoded.
    void runwithundecodable(int at);
    // Path of an entry in the results folder. It reads folder_, so it can be used only between
    // init and cleanup.
    QString file(const QString& name) const { return folder_->path() + "/" + name; }
    void makewindow(const QString& v1library, const QString& v2library);

    std::unique_ptr<QTemporaryDir> work_;    // pictures and orders
    std::unique_ptr<QTemporaryDir> folder_;  // the results folder
    // What the window is built from, including the engines' library handles and the call program's
    // path. It is shut down only after the window is gone.
    plateview::startupvalues values_;
    std::unique_ptr<plateview::Tlicplateform> form_;
    // Records the message boxes (boxes) and file dialogs (dialogs) that the window opens; choice
    // is the path a file dialog is answered with.
    std::unique_ptr<windowtests::modalwatch> watch_;
};

void runtests::init()
{
    // A folder name outside ASCII: the paths reach the engines as the
    // locale's bytes and come back.
    work_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/pildid õäöü-XXXXXX");
    // A second folder, apart from work_: a run deletes old crops in the results folder, and the
    // sources, orders and records of a test must not be touched by that or be counted as crops.
    folder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tulemused õ-XXXXXX");
    // A failed check in init makes Qt Test skip the test function, so no test runs without its
    // folders.
    QVERIFY(work_->isValid() && folder_->isValid());
    makewindow(windowtests::testengine("v1"), windowtests::testengine("v2"));
    // Has to exist before the first run, since no user is there to answer a modal box or a file
    // dialog.
    watch_ = std::make_unique<windowtests::modalwatch>();
}

void runtests::makewindow(const QString& v1library, const QString& v2library)
{
    QVERIFY(windowtests::reopenwindow(form_, values_, folder_->path(), v1library, v2library));
}

void runtests::cleanup()
{
    // The order matters from here on: the window goes before the startup values it was built from
    // are shut down, and the folders go last, because the window still deletes its crops from the
    // results folder when it closes.
    watch_.reset();
    form_.reset();
    plateview::shutdown(values_);
    folder_.reset();
    work_.reset();
}

// Writes the lines to one fixed file and returns its path. A second call in the same test replaces
// the orders of the first, also for a path kept from earlier. A line is engine, order and
// arguments parted by bars: "v1|copy|/x/one.jpg|licplate_v1_0.jpg" makes v1 put that file into the
// results folder under the last name.
QString runtests::orders(const QStringList& lines)
{
    const QString path = work_->path() + "/orders.txt";
    windowtests::writeorders(path, lines);
    return path;
}

// JPEG loses detail, so a test that compares pixels must read this file back rather than compare
// with the drawn quarters.
QString runtests::cropsource(const QString& name, QSize size)
{
    const QString path = work_->path() + "/" + name;
    windowtests::writejpeg(path, windowtests::quarters(size));
    return path;
}

void runtests::nonecheckedcallsnothing()
{
    // A crop left from an earlier run. The check for an empty folder further down thus also proves
    // that a run deletes old crops when no engine is checked.
    windowtests::writejpeg(file("licplate_v1_3.jpg"), windowtests::quarters({144, 33}));
    windowtests::enginebox(*form_, "v1")->setChecked(false);
    windowtests::enginebox(*form_, "v2")->setChecked(false);
    windowtests::enginebox(*form_, "v3")->setChecked(false);
    const QString record = work_->path() + "/record.txt";
    // The three engines are told to write the same record, so one missing file shows that none of
    // them was called.
    form_->runonpicture(orders({"v1|record|" + record, "v2|record|" + record, "v3|record|" + record}));
    QVERIFY2(!QFile::exists(record), "an engine was called");
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList());
    QVERIFY(form_->images().empty());
    QVERIFY(!form_->img->isVisible());
    QVERIFY(!form_->sp1->isEnabled());
    QVERIFY(!form_->sp2->isEnabled());
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
    // A run that yields nothing is no failure, so no box appears.
    QCOMPARE(watch_->boxes.size(), 0);
}

void runtests::onecrop()
{
    const QString source = cropsource("one.jpg");
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg"}));
    QCOMPARE(form_->currentindex(), 0);
    QVERIFY(form_->img->isVisible());
    // QImage's comparison takes images of different formats as unequal, so the file's picture is
    // first converted to the format that the pixmap gives back.
    QCOMPARE(form_->img->pixmap().toImage(), QImage(source).convertToFormat(form_->img->pixmap().toImage().format()));
    // The tool tip counts from 1 while currentindex counts from 0: index 0 of one crop reads "1 /
    // 1".
    QCOMPARE(form_->img->toolTip(), QString("licplate_v1_0.jpg\n1 / 1"));
    QVERIFY(!form_->sp1->isEnabled());
    QVERIFY(!form_->sp2->isEnabled());
}

void runtests::twocropsandthearrows()
{
    // The two crops differ in size, so the size of the pixmap tells which one is shown.
    const QString first = cropsource("first.jpg", {144, 33});
    const QString second = cropsource("second.jpg", {100, 40});
    // The numbers in the names leave a gap on purpose: licplate_v1_2.jpg must still be counted as
    // "2 / 2", by its place in the list and not by its number.
    form_->runonpicture(orders({"v1|copy|" + first + "|licplate_v1_0.jpg", "v1|copy|" + second + "|licplate_v1_2.jpg"}));
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg", "licplate_v1_2.jpg"}));

    // What the window must show after one step: the size of the pixmap, whether each arrow button
    // can be pressed, and the tool tip.
    struct state {
        const char* after;
        QSize shown;
        bool sp1, sp2;
        const char* tip;
    };
    // A null button marks the row that is checked straight after the run, without a click.
    QToolButton* const none = nullptr;
    const std::pair<QToolButton*, state> steps[] = {
        {none, {"the run", {144, 33}, false, true, "licplate_v1_0.jpg\n1 / 2"}},
        {form_->sp2, {"sp2", {100, 40}, true, false, "licplate_v1_2.jpg\n2 / 2"}},
        {form_->sp1, {"sp1", {144, 33}, false, true, "licplate_v1_0.jpg\n1 / 2"}},
    };
    // The walk is 1, 2, 1. At each end the button leading further must be disabled and the other
    // enabled, and the way back must restore the first state in full.
    for (const auto& [button, expected] : steps) {
        if (button)
            QTest::mouseClick(button, Qt::LeftButton);
        const QByteArray after = QByteArray("after ") + expected.after;
        QVERIFY2(form_->img->pixmap().size() == expected.shown, after);
        QVERIFY2(form_->sp1->isEnabled() == expected.sp1, after);
        QVERIFY2(form_->sp2->isEnabled() == expected.sp2, after);
        QVERIFY2(form_->img->toolTip() == expected.tip, after);
    }
    QCOMPARE(watch_->boxes.size(), 0);
}

void runtests::arrowkeysstepwhenenabled()
{
    const QString source = cropsource("crop.jpg");
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|copy|" + source + "|licplate_v1_1.jpg",
                              "v1|copy|" + source + "|licplate_v1_2.jpg"}));
    // Key clicks depend on the active window, so the test waits for the activation, which the
    // window system may grant late.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // Each key, and the index it leaves: Left does nothing at the first crop,
    // Right nothing at the last.
    const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Left, 0},  {Qt::Key_Right, 1}, {Qt::Key_Right, 2},
                                            {Qt::Key_Right, 2}, {Qt::Key_Left, 1},  {Qt::Key_Left, 0}};
    int step = 0;
    for (const auto& [key, index] : keys) {
        // The key goes to Button1, a child of the window, and not to the window itself: the arrow
        // keys have to step while a button has the focus.
        QTest::keyClick(form_->Button1, key);
        QVERIFY2(form_->currentindex() == index, qPrintable(QString("after key %1").arg(++step)));
    }
    // The keys end at index 0 of three crops, and the buttons must agree with that as they would
    // after mouse clicks.
    QCOMPARE(form_->sp1->isEnabled(), false);
    QCOMPARE(form_->sp2->isEnabled(), true);
}

void runtests::cropsofv1andv2innameorder()
{
    const QString source = cropsource("crop.jpg");
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    // v2 writes first in the orders, and "10" comes before "5" by name.
    form_->runonpicture(orders({"v2|copy|" + source + "|licplate_v2_0.jpg", "v1|copy|" + source + "|licplate_v1_5.jpg",
                              "v1|copy|" + source + "|licplate_v1_10.jpg"}));
    // The engine's number comes before the crop's number in a name, so sorting by name also groups
    // the crops by engine: both v1 crops precede the v2 crop, whoever wrote first.
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_10.jpg", "licplate_v1_5.jpg", "licplate_v2_0.jpg"}));
    QCOMPARE(form_->img->toolTip(), QString("licplate_v1_10.jpg\n1 / 3"));
}

// "Kasuta DLL v3" calls the third engine like the other two, after them; its
// crops come after variant 2's when stepping.
void runtests::thirdenginerunswhencheckedandstepsafterthesecond()
{
    const QString source = cropsource("crop.jpg");
    const QString record = work_->path() + "/v3.txt";
    const QString picture = orders({"v3|copy|" + source + "|licplate_v3_0.jpg", "v3|copy|" + source + "|licplate_v3_1.jpg",
                                    "v3|record|" + record, "v2|copy|" + source + "|licplate_v2_0.jpg",
                                    "v1|copy|" + source + "|licplate_v1_0.jpg"});
    // Only v1 is checked here. The orders for v2 and v3 are in the same file and must have no
    // effect, which the missing record and the single crop show.
    form_->runonpicture(picture);
    QVERIFY2(!QFile::exists(record), "platefindv3 ran unchecked");
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg"}));

    windowtests::enginebox(*form_, "v2")->setChecked(true);
    windowtests::enginebox(*form_, "v3")->setChecked(true);
    // The same orders again with all three engines. The v1 crop of the first run is deleted and
    // written anew, so it appears once in the list.
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(imagenames(*form_),
             QStringList({"licplate_v1_0.jpg", "licplate_v2_0.jpg", "licplate_v3_0.jpg", "licplate_v3_1.jpg"}));
    const QMap<QString, QString> seen = windowtests::readrecord(record);
    QCOMPARE(seen["picture"], picture);
    // The engine gets the folder with a slash at its end, so that a file name can be appended
    // directly.
    QCOMPARE(seen["folder"], folder_->path() + "/");
    // Three steps lead from index 0 to index 3, the last of four crops, which the tool tip gives
    // as "4 / 4".
    for (int step = 1; step < 4; ++step)
        form_->sp2->click();
    QCOMPARE(form_->img->toolTip(), QString("licplate_v3_1.jpg\n4 / 4"));
}

void runtests::missingthirdenginenamed()
{
    // makewindow has no parameter for the third library, so the window is reopened directly with a
    // path at which no file exists.
    QVERIFY(windowtests::reopenwindow(form_, values_, folder_->path(), windowtests::testengine("v1"),
                                      windowtests::testengine("v2"), work_->path() + "/libplatefindv3.so"));
    windowtests::enginebox(*form_, "v3")->setChecked(true);
    form_->runonpicture(orders({}));
    QCOMPARE(watch_->boxes.size(), 1);
    // The words after the engine's name are the dynamic loader's own, so this comparison relies on
    // its English wording as well as on the path.
    QCOMPARE(watch_->boxes.front().text, prefix + "the engine platefindv3 cannot be used: " + work_->path() +
                                             "/libplatefindv3.so: cannot open shared object file: No such file or directory");
}

void runtests::foreignentriesdeletedbeforearun()
{
    // The deletion goes by how the name starts: this entry goes although it has no number and no
    // .jpg ending, while "other.jpg" stays, and so does ".licplate_v1_0.jpg", whose leading dot
    // makes it start differently.
    windowtests::writefile(file("licplate_v_notes.txt"), "not a crop");
    windowtests::writejpeg(file("other.jpg"), windowtests::quarters({20, 20}));
    windowtests::writejpeg(file(".licplate_v1_0.jpg"), windowtests::quarters({20, 20}));
    // With no engine checked, the only thing that changes the folder is the deletion at the start
    // of the run.
    windowtests::enginebox(*form_, "v1")->setChecked(false);
    form_->runonpicture(orders({}));
    QVERIFY2(!QFile::exists(file("licplate_v_notes.txt")), "the foreign entry stays");
    QVERIFY2(QFile::exists(file("other.jpg")), "an entry of another name went");
    QVERIFY2(QFile::exists(file(".licplate_v1_0.jpg")), "an entry of another name went");
}

void runtests::linkdeleteditselfnotitstarget()
{
    const QString target = cropsource("target.jpg");
    // The first argument is what the link points to, the second is the link itself, which lies in
    // the results folder under a crop's name.
    QVERIFY(QFile::link(target, file("licplate_v1_0.jpg")));
    // A link to a folder must be removed like a file. A real folder of such a name stays, as the
    // next test shows, so the deletion has to look at the link and not at what it leads to.
    QVERIFY(QFile::link(work_->path(), file("licplate_v1_1.jpg")));  // a link to a folder
    windowtests::enginebox(*form_, "v1")->setChecked(false);
    form_->runonpicture(orders({}));
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList());
    // Both targets are still there, so the deletion did not follow the links.
    QVERIFY(QFile::exists(target));
    QVERIFY(QFileInfo(work_->path()).isDir());
    QCOMPARE(watch_->boxes.size(), 0);
}

// Entries that stay in the folder and cannot be loaded; the run that reaches
// them fails with the file system's or the JPEG reader's words.
void runtests::undeletableorunreadableentryfailstherun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("make");  // "folder", or the bytes an engine writes: "text", "empty"
    QTest::addColumn<QString>("reason");
    // A real folder outlasts the deletion before the run and is then met in the list of crops,
    // where opening it as a file fails.
    QTest::newRow("a folder cannot be deleted") << "licplate_v1_dir" << "folder" << ": file to open is a directory";
    // The bytes in the message are the start of the text "not a crop": 0x6e is "n" and 0x6f is
    // "o". Whoever changes that text must change this reason too.
    QTest::newRow("text in a crop's name, written by the engine")
        << "licplate_v1_0.jpg" << "text" << ": not a JPEG picture: Not a JPEG file: starts with 0x6e 0x6f";
    QTest::newRow("an empty file, written by the engine")
        << "licplate_v1_0.jpg" << "empty" << ": the file is empty, it holds no JPEG picture";
}

// Builds the results folder so that one good crop comes before the bad entry, then checks that the
// whole run is reported as failed and nothing is shown.
void runtests::undeletableorunreadableentryfailstherun()
{
    QFETCH(QString, name);
    QFETCH(QString, make);
    QFETCH(QString, reason);
    const QString good = cropsource("good.jpg");
    // "licplate_v0_0.jpg" sorts before the names in the table, which begin "licplate_v1_", so the
    // good crop is loaded first. It is v1 that writes it; no engine v0 is needed.
    QStringList lines = {"v1|copy|" + good + "|licplate_v0_0.jpg"};
    if (make == "folder") {
        // Made before the run because a folder survives the deletion. A plain file put here now
        // would be deleted before the engines start, so the other two rows have the engine write
        // theirs.
        QVERIFY(QDir(folder_->path()).mkdir(name));
    } else {
        const QString bad = work_->path() + "/bad";
        windowtests::writefile(bad, make == "text" ? "not a crop" : "");
        lines.append("v1|copy|" + bad + "|" + name);
    }
    form_->runonpicture(orders(lines));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().title, QString("Plateview"));
    // Prefix, full path and reason are compared as a whole, for example the path of
    // licplate_v1_0.jpg followed by ": the file is empty, it holds no JPEG picture".
    QCOMPARE(watch_->boxes.front().text, prefix + file(name) + reason);
    // The crop before it was loaded, and the failing one is in the list too;
    // nothing of the partial load is shown.
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v0_0.jpg", name}));
    QVERIFY(!form_->img->isVisible());
    QVERIFY(!form_->sp1->isEnabled());
    QVERIFY(!form_->sp2->isEnabled());
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
}

void runtests::runwithundecodable(int at)
{
    const QString bad = work_->path() + "/undecodable.jpg";
    windowtests::writefile(bad, windowtests::undecodablejpeg());
    const QString good = cropsource("good.jpg");
    // For at = 0 this gives {bad, good}, for at = 1 {good, bad}. The crop names follow the same
    // order, so `at` is also the bad crop's index in the window's list.
    const QString sources[] = {at == 0 ? bad : good, at == 1 ? bad : good};
    form_->runonpicture(orders({"v1|copy|" + sources[0] + "|licplate_v1_0.jpg", "v1|copy|" + sources[1] + "|licplate_v1_1.jpg"}));
}

// The first crop is decoded within the run because the run ends by showing it, so its failure is
// reported with the run's prefix. The next test has the same file in second place, where the run
// succeeds.
void runtests::firstcropundecodablefailstherun()
{
    runwithundecodable(0);
    QCOMPARE(watch_->boxes.size(), 1);
    QVERIFY2(watch_->boxes.front().text.startsWith(prefix + file("licplate_v1_0.jpg") + ": the picture cannot be decoded: "),
             qPrintable(watch_->boxes.front().text));
    // Only these two words of the reader's message are checked, since the text around them belongs
    // to the image library.
    QVERIFY2(watch_->boxes.front().text.contains("allocation limit"), qPrintable(watch_->boxes.front().text));
    // The list holds both crops although the first could not be shown: it is filled before pixels
    // are decoded.
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg", "licplate_v1_1.jpg"}));
    QVERIFY(!form_->img->isVisible());
    QVERIFY(!form_->sp2->isEnabled());
}

void runtests::latercropundecodablefailswhenshown()
{
    runwithundecodable(1);
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(form_->images().size(), std::size_t(2));
    // Kept for comparison: after the failed step the view must still hold this picture.
    const QImage first = form_->img->pixmap().toImage();

    QTest::mouseClick(form_->sp2, Qt::LeftButton);
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().title, QString("Plateview"));
    // The text starts with the file and not with the run's prefix, because the run itself ended
    // well and the step failed.
    QVERIFY2(watch_->boxes.front().text.startsWith(file("licplate_v1_1.jpg") + ": the picture cannot be decoded: "),
             qPrintable(watch_->boxes.front().text));
    // The index has moved on, the buttons and the view are as they were.
    QCOMPARE(form_->currentindex(), 1);
    // Had the buttons followed the new index 1 of two crops, sp1 would be enabled and sp2
    // disabled. They still fit the first crop.
    QVERIFY(!form_->sp1->isEnabled());
    QVERIFY(form_->sp2->isEnabled());
    QCOMPARE(form_->img->pixmap().toImage(), first);
}

void runtests::missingenginefailsbeforeanyengineruns()
{
    // The new window has v1 checked again, so the missing library belongs to an engine that the
    // run needs.
    makewindow(work_->path() + "/libplatefindv1.so", windowtests::testengine("v2"));
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    const QString record = work_->path() + "/record.txt";
    form_->runonpicture(orders({"v2|record|" + record}));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().text, prefix + "the engine platefindv1 cannot be used: " + work_->path() +
                                             "/libplatefindv1.so: cannot open shared object file: No such file or directory");
    // v2 can be used and has an order to leave a record, so the missing file shows that the run
    // stopped at v1's failure.
    QVERIFY2(!QFile::exists(record), "platefindv2 ran after platefindv1 failed");
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
}

void runtests::enginewithoutexportnamed()
{
    // libm is a library that loads but has no getlicplate, so the failure comes from looking up
    // the function and not from opening the file.
    makewindow(windowtests::testengine("v1"), "libm.so.6");
    windowtests::enginebox(*form_, "v1")->setChecked(false);
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    form_->runonpicture(orders({}));
    QCOMPARE(watch_->boxes.size(), 1);
    const QString text = watch_->boxes.front().text;
    QVERIFY2(text.startsWith(prefix + "the engine platefindv2 cannot be used: "), qPrintable(text));
    // Only the end is compared: the loader puts the path at which it found the library before the
    // name, and that differs between systems.
    QVERIFY2(text.endsWith("libm.so.6: undefined symbol: getlicplate"), qPrintable(text));
}

void runtests::missingengineunusedrunsfine()
{
    // The same missing library as two tests above, but unchecked: it is reported only when a run
    // needs it.
    makewindow(work_->path() + "/libplatefindv1.so", windowtests::testengine("v2"));
    windowtests::enginebox(*form_, "v1")->setChecked(false);
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    form_->runonpicture(orders({"v2|copy|" + cropsource("crop.jpg") + "|licplate_v2_0.jpg"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v2_0.jpg"}));
}

void runtests::throwingenginefailstherun()
{
    // v2 is checked so that there is an engine left to run after v1 throws; its missing record
    // shows that the run stopped.
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    const QString record = work_->path() + "/record.txt";
    form_->runonpicture(orders({"v1|copy|" + cropsource("crop.jpg") + "|licplate_v1_0.jpg", "v1|throw|the engine broke down",
                              "v2|record|" + record}));
    QCOMPARE(watch_->boxes.size(), 1);
    // The exception's text follows the prefix directly. Unlike a crash, the message does not name
    // the engine.
    QCOMPARE(watch_->boxes.front().text, prefix + "the engine broke down");
    QVERIFY2(!QFile::exists(record), "platefindv2 ran after platefindv1 failed");
    // What v1 wrote before it threw stays, and is not loaded.
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList({"licplate_v1_0.jpg"}));
    QVERIFY(form_->images().empty());
    QVERIFY(!form_->img->isVisible());
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
}

// An engine whose process a signal ends (a crash), or which ends the process
// itself: the run fails naming the engine and how it ended, what it wrote
// before stays and is not loaded, and the window goes on working.
void runtests::crashingenginefailstherun_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("message");
    // The signal's number goes into the order. SIGSEGV is 11 on Linux, so the line becomes
    // "v1|crash|11" once the test puts the engine's name before it.
    QTest::newRow("v1 segmentation fault") << "v1" << QString("crash|%1").arg(SIGSEGV)
                                           << "the engine platefindv1 crashed: SIGSEGV (Segmentation fault)";
    QTest::newRow("v1 abort") << "v1" << QString("crash|%1").arg(SIGABRT) << "the engine platefindv1 crashed: SIGABRT (Aborted)";
    QTest::newRow("v2 bus error") << "v2" << QString("crash|%1").arg(SIGBUS) << "the engine platefindv2 crashed: SIGBUS (Bus error)";
    QTest::newRow("v2 floating-point trap") << "v2" << QString("crash|%1").arg(SIGFPE)
                                            << "the engine platefindv2 crashed: SIGFPE (Floating point exception)";
    QTest::newRow("v1 ends its process") << "v1" << "exit|3" << "the engine platefindv1 ended its process with exit status 3";
}

// The failing engine first writes a crop and then ends; the other one only leaves a record if it
// is called. A second run with the same window then has to succeed.
void runtests::crashingenginefailstherun()
{
    QFETCH(QString, engine);
    QFETCH(QString, order);
    QFETCH(QString, message);
    const QString source = cropsource("crop.jpg");
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    const QString record = work_->path() + "/record.txt";
    const QString other = engine == "v1" ? "v2" : "v1";
    // v2 runs after v1: when v1 fails it must not run; when v2 fails, v1's crop was loaded by nobody.
    form_->runonpicture(orders({engine + "|copy|" + source + "|licplate_" + engine + "_0.jpg", engine + "|" + order,
                              other + "|record|" + record}));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().title, QString("Plateview"));
    QCOMPARE(watch_->boxes.front().text, prefix + message);
    // v1 runs first. If v2 is the one that fails, v1 has already left its record; if v1 fails, v2
    // must not have been called.
    QCOMPARE(QFile::exists(record), engine == "v2");
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList({"licplate_" + engine + "_0.jpg"}));
    QVERIFY(form_->images().empty());
    QVERIFY(!form_->img->isVisible());
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));

    // New orders in the same file, now without a crash. The crop left by the failed run is deleted
    // before the engines start.
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v2|copy|" + source + "|licplate_v2_0.jpg"}));
    // Still one box, the one from the first run: the second added none.
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg", "licplate_v2_0.jpg"}));
    QVERIFY(form_->img->isVisible());
}

void runtests::engineresultisnotused()
{
    // v1 writes a crop and then returns -1. The crop is shown all the same, since what counts is
    // what lies in the folder after the call.
    form_->runonpicture(orders({"v1|copy|" + cropsource("crop.jpg") + "|licplate_v1_0.jpg", "v1|return|-1"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg"}));
    // An unreadable picture: -1, nothing written, nothing to show, no box.
    form_->runonpicture(work_->path() + "/no such picture.jpg");
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY(form_->images().empty());
    QVERIFY(!form_->img->isVisible());
}

// The library cannot read a stand-in's orders as a picture: its reading run
// finds no plate, and the crops are shown all the same, not read. A run that
// fails leaves the line empty: its message box says why.
void runtests::standinscropsshowasnotread()
{
    const QString source = cropsource("crop.jpg");
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|copy|" + source + "|licplate_v1_1.jpg"}));
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg", "licplate_v1_1.jpg"}));
    QCOMPARE(form_->readingline->text(), QString("v1 · not read"));
    // The same window had a text in the line after the first run, so the check below proves that a
    // failed run clears it.
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|throw|the engine broke down"}));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(form_->readingline->text(), QString());
}

// What an engine's process is given: the two paths, and the floating-point
// exceptions it relies on masked; the caller's set comes back after the run.
void runtests::theenginecall()
{
    // Both engines are checked because the floating-point state has to be right for each call, not
    // just for the first of a run.
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    // "divide" stands before "record" for each engine: one that a trap ended would leave no
    // record, and the run would open a box.
    const QString picture = orders({"v1|divide", "v1|record|" + work_->path() + "/v1.txt", "v2|divide",
                                    "v2|record|" + work_->path() + "/v2.txt"});

    // Flags raised earlier are cleared first, because unmasking an exception whose flag is already
    // set can trap at a later floating-point instruction.
    std::feclearexcept(FE_ALL_EXCEPT);
    const int callers = fegetexcept();
    feenableexcept(FE_DIVBYZERO | FE_OVERFLOW);
    form_->runonpicture(picture);
    // Read directly after the run and before the set is put back, so it is what the run left to
    // its caller.
    const int after = fegetexcept();
    // The caller's set is restored before the checks: a failing QCOMPARE returns at once, and the
    // tests after it would otherwise run with these traps enabled.
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(callers);

    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(after, FE_DIVBYZERO | FE_OVERFLOW);
    for (const char* engine : {"v1", "v2"}) {
        const QMap<QString, QString> seen = windowtests::readrecord(work_->path() + "/" + engine + ".txt");
        QVERIFY2(!seen.isEmpty(), engine);
        QVERIFY2(seen["picture"] == picture, qPrintable(seen["picture"]));
        QVERIFY2(seen["folder"] == folder_->path() + "/", qPrintable(seen["folder"]));
        // The caller had FE_DIVBYZERO and FE_OVERFLOW enabled. The engine sees FE_OVERFLOW alone:
        // division by zero is masked for it, and the rest of the caller's set is passed on.
        QVERIFY2(seen["exceptions"] == QString::number(FE_OVERFLOW), qPrintable(seen["exceptions"]));
    }
}

// While an engine works the window goes on running its events: it shows the
// waiting caption, the view hidden, the line under it empty, no step
// possible, a busy cursor; all as before once the run is over.
void runtests::thewindowduringacall()
{
    const QString source = cropsource("crop.jpg");
    // This run fills the window first. Without it the view would be hidden, the line empty and the
    // buttons disabled from the start, and the checks during the second run would prove nothing.
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|copy|" + source + "|licplate_v1_1.jpg"}));
    QVERIFY(form_->sp2->isEnabled());
    QVERIFY(!form_->readingline->text().isEmpty());
    QMap<QString, QString> seen;
    // The function runs in the window's event loop while an engine carries out during.order. It
    // only notes values; they are compared after the run, because a failing check in here would
    // leave just this function.
    const windowtests::duringcall during(work_->path(), [&] {
        // The title is read from the platform window, which is what the window system was given.
        seen["caption"] = form_->windowHandle()->title();
        seen["img"] = QString::number(form_->img->isVisible());
        seen["sp1"] = QString::number(form_->sp1->isEnabled());
        seen["sp2"] = QString::number(form_->sp2->isEnabled());
        seen["readingline"] = form_->readingline->text();
        const QCursor* cursor = QGuiApplication::overrideCursor();
        // -1 stands for no override cursor, so a missing cursor fails the comparison below instead
        // of being dereferenced.
        seen["cursor"] = QString::number(cursor ? cursor->shape() : -1);
    });
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", during.order("v1")}));
    QVERIFY2(during.ran(), "the window ran no event while the engine worked");
    QCOMPARE(seen["caption"], waitingcaption);
    // Three flags joined, "0" for false: view hidden, sp1 disabled, sp2 disabled.
    QCOMPARE(seen["img"] + seen["sp1"] + seen["sp2"], QString("000"));
    QCOMPARE(seen["readingline"], QString());
    QCOMPARE(seen["cursor"], QString::number(Qt::BusyCursor));
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
    // The override cursor must be taken back as often as it was set, or the whole application
    // would keep it.
    QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    QVERIFY(form_->img->isVisible());
}

// The call runs in a process of the call program, started afresh, not in a
// copy of the window's process: a lock that a thread of the window holds
// meanwhile is not held there (in a copy it would be, by a thread that is not
// there to give it back).
void runtests::callstartsafreshprogram()
{
    using holding = void (*)(bool);
    const auto holdlock = reinterpret_cast<holding>(::dlsym(values_.engines[0].handle, "holdlock"));
    QVERIFY(holdlock);
    // The first promise tells the test that the lock is held, the second tells the thread that it
    // may let go.
    std::promise<void> held, over;
    std::thread holder([&] {
        holdlock(true);
        held.set_value();
        over.get_future().wait();
        holdlock(false);
    });
    // Without this wait the run could start before the thread has the lock, and the test would
    // pass without proving anything.
    held.get_future().wait();
    const QString record = work_->path() + "/record.txt";
    // The engine is to take the same lock. The thread gives it back only after runonpicture
    // returns, so an engine that saw it held could not get past this order.
    form_->runonpicture(orders({"v1|lock", "v1|record|" + record}));
    // The thread waits for this, so it must come before join. No check may stand between the
    // thread's start and join: a failing one would return, and destroying a running std::thread
    // ends the program.
    over.set_value();
    holder.join();
    QCOMPARE(watch_->boxes.size(), 0);
    QCOMPARE(windowtests::readrecord(record)["program"], QString::fromStdString(values_.CallProgram));
}

// Closing the window while an engine works ends the run at once: its
// process is killed and gone, without a message; the crops go with the window.
void runtests::closingduringacallendsit()
{
    // The first record is written before the window closes and gives the engine's process number;
    // the second would be written only if the engine outlived the close.
    const QString first = work_->path() + "/first.txt", after = work_->path() + "/after.txt";
    const QString source = cropsource("crop.jpg");
    QSignalSpy ended(form_.get(), &plateview::Tlicplateform::runended);
    const windowtests::duringcall during(work_->path(), [&] { form_->close(); });
    // The sleep keeps the engine busy for long after the close, so a process that is gone when
    // runonpicture returns was ended from outside and did not finish by itself.
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|record|" + first, during.order("v1"),
                                "v1|sleep|60", "v1|record|" + after}));
    QVERIFY2(during.ran(), "the window ran no event while the engine worked");
    // A run cut short still reports its end, and does so once.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(watch_->boxes.size(), 0);
    QVERIFY(!form_->isVisible());
    const QString process = windowtests::readrecord(first)["process"];
    QVERIFY(!process.isEmpty());
    // The process must be gone as soon as runonpicture returns; the test does not wait for it.
    QVERIFY2(!windowtests::processexists(process.toInt()), "the engine's process is still there");
    QVERIFY2(!QFile::exists(after), "the engine went on");
    form_.reset();
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList());
}

// A line longer than its place ends in an ellipsis within it; its tool tip
// holds the whole line.
void runtests::longreadinglinecutwithwholelineintooltip()
{
    // No such file exists. The repeated part makes 200 characters, long enough to overflow the
    // line and still below the usual limit of 255 bytes for a file name, past which the system
    // would give another error.
    const QString picture = work_->path() + "/" + QString("pilt ").repeated(40) + ".jpg";
    form_->runonpicture(picture);
    QCOMPARE(watch_->boxes.size(), 0);
    const QString whole = "the picture could not be read: " + picture + ": No such file or directory";
    QCOMPARE(form_->readingline->toolTip(), whole);
    const QString shown = form_->readingline->text();
    // 0x2026 is the ellipsis as a single character, not three dots.
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(QFontMetrics(form_->readingline->font()).horizontalAdvance(shown) <= form_->readingline->width(),
             qPrintable(shown));
    // The start of the line must survive the cut, since it says what went wrong.
    QVERIFY2(shown.startsWith("the picture could not be read: "), qPrintable(shown));
}

// A click on Button1 and the Right key come while the engine works: none of
// it may reach the window, then or after the run.
void runtests::inputduringarunisdropped()
{
    const QString source = cropsource("crop.jpg");
    // The key click at the end of the test needs an active window, and it is the proof that the
    // window would have taken the input.
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    const windowtests::duringcall during(work_->path(), [&] {
        QWidget* button = form_->Button1;
        const QPointF inside(5, 5);
        const QPointF global = button->mapToGlobal(inside);
        // Posted and not sent: the events wait in the queue, as real input does, and the window's
        // event loop meets them while the engine works. The queue takes ownership of them.
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, inside, global, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, inside, global,
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        QCoreApplication::postEvent(form_.get(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier));
        QCoreApplication::postEvent(form_.get(), new QKeyEvent(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier));
    });
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v1|copy|" + source + "|licplate_v1_1.jpg",
                                during.order("v1")}));
    QVERIFY(during.ran());
    // Delivers what may still be queued, so input that was merely put off until after the run
    // would show in the checks below.
    QCoreApplication::processEvents();
    QCOMPARE(watch_->dialogs.size(), 0);
    // The run leaves two crops, so a Right key that got through would have moved the index to 1.
    QCOMPARE(form_->currentindex(), 0);
    QCOMPARE(watch_->boxes.size(), 0);
    // The same input outside a run does reach it.
    QCOMPARE(QApplication::activeWindow(), form_.get());
    QTest::keyClick(form_.get(), Qt::Key_Right);
    QCOMPARE(form_->currentindex(), 1);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(watch_->dialogs.size(), 1);
}

void runtests::unusableresultsfolderfailstherun()
{
    // The old window goes first, because the values it was built from are changed next. The
    // engines stay bound, so only the folder can make the run fail.
    form_.reset();
    // The problem is set by hand, so the test needs no folder that is really closed to writing.
    // The run must repeat this text unchanged after its prefix.
    values_.ResultsFolderProblem = "no results folder can be written: /opt/plateview/cache/: Permission denied";
    form_ = std::make_unique<plateview::Tlicplateform>(values_);
    const QString record = work_->path() + "/record.txt";
    form_->runonpicture(orders({"v1|record|" + record}));
    QCOMPARE(watch_->boxes.size(), 1);
    QCOMPARE(watch_->boxes.front().text,
             prefix + "no results folder can be written: /opt/plateview/cache/: Permission denied");
    QVERIFY2(!QFile::exists(record), "an engine ran");
}

void runtests::dialogchoosesthepicture()
{
    const QString record = work_->path() + "/record.txt";
    // The watch answers the file dialog with this path, so the click leads to a run on these
    // orders.
    watch_->choice = orders({"v1|record|" + record});
    QSignalSpy ended(form_.get(), &plateview::Tlicplateform::runended);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // No waiting is needed: the dialog and the run both end before the click returns.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(windowtests::readrecord(record)["picture"], watch_->choice);
}

void runtests::droppedphotostartsarun()
{
    const QString record = work_->path() + "/record.txt";
    const QString picture = orders({"v1|copy|" + cropsource("crop.jpg") + "|licplate_v1_0.jpg", "v1|record|" + record});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(picture)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Created before the drop is sent, so that the end of the run cannot be missed.
    QSignalSpy ended(form_.get(), &plateview::Tlicplateform::runended);
    QApplication::sendEvent(form_.get(), &drop);
    QVERIFY(drop.isAccepted());
    // Unlike a click on Button1, a drop does not run the engines before its handler returns. The
    // run starts from the event loop, which this wait keeps going.
    QVERIFY(ended.wait());
    QCOMPARE(windowtests::readrecord(record)["picture"], picture);
    QCOMPARE(imagenames(*form_), QStringList({"licplate_v1_0.jpg"}));
}

// The file dialog opens in the folder of the picture run last, chosen in it
// or dropped; it then stays in the one it was left in.
void runtests::dialogopensinthelastpicturesfolder()
{
    QTemporaryDir chosen, dropped;
    const QString picture = chosen.filePath("orders.txt");
    // Empty orders are enough, since only the picture's folder matters here.
    windowtests::writeorders(picture, {});
    watch_->choice = picture;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // With no choice set, the second dialog brings no new picture, so its folder comes from the
    // first one.
    watch_->choice.clear();
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    const QString droppedpicture = dropped.filePath("orders.txt");
    windowtests::writeorders(droppedpicture, {});
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(droppedpicture)});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QSignalSpy ended(form_.get(), &plateview::Tlicplateform::runended);
    QApplication::sendEvent(form_.get(), &drop);
    QVERIFY(ended.wait());
    // Two clicks after the drop: the first shows that the dropped picture's folder is taken over,
    // the second that it stays after a dialog without a choice.
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    // Two dialogs before the drop and two after it. The folder of dialogs[0] is not checked, as no
    // picture had been run by then.
    QCOMPARE(watch_->dialogs.size(), 4);
    QCOMPARE(watch_->dialogs[1].folder, QDir(chosen.path()).absolutePath());
    QCOMPARE(watch_->dialogs[2].folder, QDir(dropped.path()).absolutePath());
    QCOMPARE(watch_->dialogs[3].folder, QDir(dropped.path()).absolutePath());
}

void runtests::dropofotherthingsrefused_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    // One row for each way the addresses can be unfit: too many, not a local file, none. The paths
    // need not exist, because the drag is refused before a file is opened.
    QTest::newRow("two files") << QList<QUrl>{QUrl::fromLocalFile("/tmp/a.jpg"), QUrl::fromLocalFile("/tmp/b.jpg")};
    QTest::newRow("a web address") << QList<QUrl>{QUrl("https://example.org/car.jpg")};
    QTest::newRow("no address") << QList<QUrl>{};
}

void runtests::dropofotherthingsrefused()
{
    QFETCH(QList<QUrl>, urls);
    QMimeData data;
    data.setUrls(urls);
    // A text that looks like a file name comes along, so the row without addresses still carries
    // data, and the window must not take the text for a picture.
    data.setText("car.jpg");
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY(!enter.isAccepted());
    QSignalSpy ended(form_.get(), &plateview::Tlicplateform::runended);
    // Sent although the drag was refused, to show that the drop handler makes the same check
    // itself.
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form_.get(), &drop);
    // A drop starts its run from the event loop, so a wrongly accepted one gets its chance here
    // before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(ended.size(), 0);
}

void runtests::largecropcutoffatrightandbottom()
{
    // Larger than the view of 588 by 257 in both directions, so that it has to be cut on two
    // sides.
    const QString source = cropsource("large.jpg", {800, 400});
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg"}));
    QCOMPARE(form_->img->size(), QSize(588, 257));
    // The widget's drawing is taken, not its pixmap, which may hold the whole crop. Both pictures
    // are brought to one format so that they can be compared.
    const QImage shown = form_->img->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage crop = QImage(source).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(588, 257));
    // Equal to the crop's top left part pixel by pixel, so the crop is neither scaled nor centred.
    QCOMPARE(shown, crop.copy(0, 0, 588, 257));
}

void runtests::closingthewindowdeletesthecrops()
{
    const QString source = cropsource("crop.jpg");
    windowtests::writejpeg(file("mine.jpg"), windowtests::quarters({20, 20}));
    // Besides the crops the folder gets temporaries that must go with the window and entries that
    // must stay; the helper that writes the latter returns their names.
    windowtests::writedeadtemporaries(folder_->path());
    QStringList kept = windowtests::writekeptentries(folder_->path()) << "mine.jpg";
    // Sorted because the folder listing below is sorted by name, and the two lists are compared
    // element by element.
    kept.sort();
    windowtests::enginebox(*form_, "v2")->setChecked(true);
    form_->runonpicture(orders({"v1|copy|" + source + "|licplate_v1_0.jpg", "v2|copy|" + source + "|licplate_v2_0.jpg"}));
    QCOMPARE(windowtests::cropnames(folder_->path()), QStringList({"licplate_v1_0.jpg", "licplate_v2_0.jpg"}));
    form_->close();
    form_.reset();
    // Hidden entries are listed too, so a left-over file whose name begins with a dot would be
    // noticed.
    QCOMPARE(QDir(folder_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), kept);
}

// The real engines, bound by bare name as the program binds them, on a car
// picture with two plates.
void runtests::realengines_data()
{
    QTest::addColumn<bool>("v1");
    QTest::addColumn<bool>("v2");
    QTest::addColumn<bool>("v3");
    QTest::newRow("v1") << true << false << false;
    QTest::newRow("v2") << false << true << false;
    QTest::newRow("v1 and v2") << true << true << false;
    QTest::newRow("all three") << true << true << true;
}

void runtests::realengines()
{
    QFETCH(bool, v1);
    QFETCH(bool, v2);
    QFETCH(bool, v3);
    form_.reset();
    plateview::shutdown(values_);
    // A program of a build tree, whose results folder is "cache" beside it.
    windowtests::writefile(folder_->path() + "/" + plateview::buildtreemarker, {});
    // The program path is made up: it only places the results folder inside folder_, so the test
    // writes nothing beside the real program.
    values_ = plateview::startup((folder_->path() + "/plateview").toStdString());
    // The call program is found from the running program instead, since the made-up folder holds
    // none.
    values_.CallProgram = plateview::callprogramfile(plateview::programfile());
    form_ = std::make_unique<plateview::Tlicplateform>(values_);
    form_->show();
    const cv::Mat car = testhelpers::drawcar(cv::Size(800, 600), {{{250, 200}, {150, 32}, 0}, {{560, 430}, {170, 36}, 0}});
    const QString picture = work_->path() + "/auto õ.jpg";
    // OpenCV takes the file name as bytes, so the name with its non-ASCII letter is encoded in the
    // way Qt encodes file names.
    QVERIFY(cv::imwrite(QFile::encodeName(picture).toStdString(), car));
    windowtests::enginebox(*form_, "v1")->setChecked(v1);
    windowtests::enginebox(*form_, "v2")->setChecked(v2);
    windowtests::enginebox(*form_, "v3")->setChecked(v3);
    form_->runonpicture(picture);

    QCOMPARE(watch_->boxes.size(), 0);
    const QStringList names = imagenames(*form_);
    // The window's list must match the folder both in content and in order.
    QCOMPARE(names, windowtests::cropnames(folder_->path() + "/cache"));
    QVERIFY2(!names.isEmpty(), "no plate found");
    // An engine's crops are there exactly when its box was checked, so this also fails when a
    // checked engine finds no plate.
    QCOMPARE(names.filter("licplate_v1_").isEmpty(), !v1);
    QCOMPARE(names.filter("licplate_v2_").isEmpty(), !v2);
    // Variant 3's crops, as many as its model finds, after the others'.
    const QStringList others = names.filter(QRegularExpression("^licplate_v[12]_"));
    // If the first others.size() names are those of v1 and v2, no v3 crop stands between or before
    // them.
    QCOMPARE(names.mid(0, others.size()), others);
    if (!v3)
        QCOMPARE(others, names);
    QVERIFY(form_->img->isVisible());
    // With v1 checked its crop comes first by name and is the one shown. The size is that of v1's
    // crops, so it is not checked for the other engines.
    if (v1)
        QCOMPARE(form_->img->pixmap().size(), QSize(144, 33));
    QCOMPARE(form_->sp2->isEnabled(), names.size() > 1);
}

// Makes the main function, which creates the application object and runs the test slots. The moc
// file is included after it because a class with Q_OBJECT declared in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(runtests)
#include "runtests.moc"

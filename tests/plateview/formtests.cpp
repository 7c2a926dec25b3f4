// The window as it opens: its controls one by one, the look of the arrows,
// the bevel and the link, the file dialog, the link opened.
#include "plateview/licplateform.h"
#include "tests/plateview/windowtesthelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QTimer>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUrl>

namespace {

// Receives what QDesktopServices::openUrl hands to the handler of a scheme.
class urlcatcher : public QObject {
    Q_OBJECT

public:
    // Kept as a list, so a test can check how often a link was opened as well as which address it
    // was.
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name, "open", so it must remain a slot taking one QUrl,
    // and a rename has to reach the setUrlHandler call too.
    void open(const QUrl& url) { opened.append(url); }
};

// Catches the file dialogs shown while it lives: once a dialog lists `expected`
// (or after a few seconds, listing what it then lists) records its listing
// and the font of its list, and cancels it.
class dialoglisting : public QObject {
public:
    // Compared with a sorted listing, so it must be given in sorted order and set before the
    // dialog opens. It may be changed between two openings. Left empty, it matches an empty list.
    QStringList expected;
    // Gains one entry per dialog shown, in step with `fonts`, so equal positions in the two lists
    // belong to the same dialog.
    QList<QStringList> listed;
    QList<QFont> fonts;

    // A filter on the application object sees the events of every widget, so the dialog is found
    // without the window having to hand it over.
    dialoglisting() { qApp->installEventFilter(this); }
    ~dialoglisting() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        if (!dialog || event->type() != QEvent::Show)
            return false;
        // Put off until the event loop runs again, when the Show event has been dealt with. The
        // dialog is the timer's context, so nothing is called if it is destroyed first; this
        // object is captured as well and has to outlive the dialog.
        QTimer::singleShot(0, dialog, [this, dialog] {
            // "listView" is the object name inside Qt's own file dialog. If no such child is found
            // the pointer is null, and the listing below comes out empty instead of crashing.
            const auto* view = dialog->findChild<QListView*>("listView");
            // Reads the rows afresh on every call, because the dialog's model fills in the
            // background and the first look may find few rows or none. Sorting makes the result
            // independent of the order in which the view shows them.
            const auto names = [view] {
                QStringList found;
                for (int row = 0; view && row < view->model()->rowCount(view->rootIndex()); ++row)
                    found.append(view->model()->index(row, 0, view->rootIndex()).data().toString());
                found.sort();
                return found;
            };
            // Compared by the test afterwards, whether or not it came.
            static_cast<void>(QTest::qWaitFor([&] { return names() == expected; }, 5000));
            listed.append(names());
            fonts.append(view ? view->font() : QFont());
            // Ends the dialog, and with it the mouse click in the test that opened it; the tests
            // read the recorded lists straight after that click.
            dialog->reject();
        });
        // False lets the event go on to the dialog, which must still be shown as usual.
        return false;
    }
};

// True as soon as one pixel that is not fully transparent passes `test`. Transparent pixels are
// skipped since their stored colour is never seen; a null or empty picture gives false.
bool hascolour(const QImage& picture, const std::function<bool(QColor)>& test)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 0 && test(picture.pixelColor(x, y)))
                return true;
    return false;
}

}  // namespace

// Qt Test runs init before and cleanup after each test function, and for each row of a data-driven
// one, so every check starts with a newly opened window. A slot ending in _data supplies the rows
// for the slot of the same name without the ending.
class formtests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void window();
    void controls_data();
    void controls();
    void taborderandfocus();
    void arrowglyphs();
    void bevelisanetchedtopline();
    void linklabellook();
    void linkopenedforwebaddressesonly_data();
    void linkopenedforwebaddressesonly();
    void filedialog();
    void filedialogliststhefolderasitisnow();
    void filedialoghasthedesktopsfont();
    void enterpressesthefocusedbutton_data();
    void enterpressesthefocusedbutton();
    void messageboxtextstartsatthemargin();
    void filedialogcancelledchangesnothing();

private:
    // Lives as long as the test object, not a single test: files one test leaves here are still
    // there for those after it.
    QTemporaryDir folder_;
    // Declared before form_, so it is destroyed after the window built from it. A test may also
    // change it while the window is open and expect the window to act on the change.
    plateview::startupvalues values_;
    std::unique_ptr<plateview::Tlicplateform> form_;
};

void formtests::init()
{
    values_ = windowtests::valuesfor(folder_.path(), windowtests::testengine("v1"), windowtests::testengine("v2"));
    form_ = std::make_unique<plateview::Tlicplateform>(values_);
    form_->show();
    // Clicks, grabs and visibility checks need a window that is really on the screen. If it does
    // not appear in time, the failure here keeps the test function from running.
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void formtests::cleanup()
{
    // Closes the window before the next init assigns values_ anew, so no window is open while its
    // values are replaced.
    form_.reset();
}

void formtests::window()
{
    QCOMPARE(form_->objectName(), QString("licplateform"));
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
    QCOMPARE(form_->size(), QSize(604, 383));
    // Minimum and maximum both equal the size, which is what keeps the user from resizing the
    // window.
    QCOMPARE(form_->minimumSize(), QSize(604, 383));
    QCOMPARE(form_->maximumSize(), QSize(604, 383));
    const Qt::WindowFlags flags = form_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Qt keeps the opacity in steps of 1/255, so 240 of 255, about 0.94, comes back as set. The
    // operands are written as doubles because integer division would give 0.
    QCOMPARE(form_->windowOpacity(), 240.0 / 255.0);
    QCOMPARE(form_->font().pixelSize(), 11);
    // QFontInfo names the font actually found, which is a substitute where Tahoma is not
    // installed. There only the request for a sans serif font can be checked.
    if (QFontDatabase::families().contains("Tahoma"))
        QCOMPARE(QFontInfo(form_->font()).family(), QString("Tahoma"));
    else
        QCOMPARE(form_->font().styleHint(), QFont::SansSerif);
    QVERIFY(form_->acceptDrops());
    // Its own icon, the one installed for the desktop entry: the blue band
    // of the plate and the red magnifying glass.
    const QImage icon = form_->windowIcon().pixmap(64).toImage();
    QCOMPARE(icon.size(), QSize(64, 64));
    QVERIFY(hascolour(icon, [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 140; }));
    QVERIFY(hascolour(icon, [](QColor c) { return c.red() > 180 && c.green() < 60 && c.blue() < 60; }));
}

// Positions are relative to the window. The two arrows start disabled, as no crop is shown yet,
// and v1 is the one box checked at the start. Column names here must match the QFETCH names in
// controls().
void formtests::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("checked");

    QTest::newRow("img") << "img" << "QLabel" << QRect(8, 8, 588, 257) << "" << true << true << false;
    QTest::newRow("Bevel1") << "Bevel1" << "QWidget" << QRect(22, 271, 563, 17) << "" << true << true << false;
    QTest::newRow("v1") << "v1" << "QCheckBox" << QRect(24, 288, 97, 17) << "Kasuta DLL v1" << true << true << true;
    QTest::newRow("v2") << "v2" << "QCheckBox" << QRect(144, 288, 97, 17) << "Kasuta DLL v2" << true << true << false;
    QTest::newRow("v3") << "v3" << "QCheckBox" << QRect(264, 288, 97, 17) << "Kasuta DLL v3" << true << true << false;
    QTest::newRow("sp1") << "sp1" << "QToolButton" << QRect(8, 322, 23, 22) << "" << false << true << false;
    QTest::newRow("sp2") << "sp2" << "QToolButton" << QRect(37, 322, 23, 22) << "" << false << true << false;
    QTest::newRow("readingline") << "readingline" << "QLabel" << QRect(68, 324, 404, 20) << "" << true << true << false;
    QTest::newRow("Label1") << "Label1" << "QLabel" << QRect(24, 350, 248, 13) << PLATEVIEW_WEB_ADDRESS << true << true
                            << false;
    // The blank at the end of the caption is part of it, and the comparison is exact.
    QTest::newRow("Button1") << "Button1" << "QPushButton" << QRect(480, 341, 105, 33) << "Vali auto pilt " << true
                             << true << false;
}

void formtests::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, visible);
    QFETCH(bool, checked);

    QWidget* control = form_->findChild<QWidget*>(name);
    QVERIFY(control);
    // inherits() also accepts subclasses, so a control may be of a class derived from the one
    // named; on failure the message gives its real class.
    QVERIFY2(control->inherits(kind.toLatin1()), control->metaObject()->className());
    // findChild searches at any depth. Requiring the window as direct parent makes the geometry
    // compared next a position in the window itself.
    QCOMPARE(control->parentWidget(), form_.get());
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isEnabled(), enabled);
    QCOMPARE(control->isVisible(), visible);
    // Check boxes, tool buttons and the push button all take this branch. Bevel1 is neither a
    // button nor a label, so its text and checked columns are not compared.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->isChecked(), checked);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QVERIFY(label->pixmap().isNull());
    }
}

void formtests::taborderandfocus()
{
    form_->activateWindow();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks have to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
    QTest::keyClick(form_->Button1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), windowtests::enginebox(*form_, "v1"));
    QTest::keyClick(windowtests::enginebox(*form_, "v1"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), windowtests::enginebox(*form_, "v2"));
    QTest::keyClick(windowtests::enginebox(*form_, "v2"), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), windowtests::enginebox(*form_, "v3"));
    QTest::keyClick(windowtests::enginebox(*form_, "v3"), Qt::Key_Tab);
    // Coming back to the button after four Tabs shows that the circle holds the button and the
    // three boxes and nothing else.
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
    // The rest take no keyboard focus.
    for (QWidget* control : {static_cast<QWidget*>(form_->sp1), static_cast<QWidget*>(form_->sp2),
                             static_cast<QWidget*>(form_->img), static_cast<QWidget*>(form_->readingline),
                             static_cast<QWidget*>(form_->Label1), form_->Bevel1})
        QCOMPARE(control->focusPolicy(), Qt::NoFocus);
}

void formtests::arrowglyphs()
{
    const auto isred = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
    const auto isblack = [](QColor c) { return c.red() < 40 && c.green() < 40 && c.blue() < 40; };
    // Saturation runs from 0 to 255: pure red (255, 0, 0) has 255 and a grey such as (128, 128,
    // 128) has 0. The gap between this limit and the one for grey leaves room for slight tints.
    const auto iscoloured = [](QColor c) { return c.hsvSaturation() > 40; };
    const auto isgrey = [](QColor c) { return c.hsvSaturation() < 10 && c.value() > 80 && c.value() < 180; };
    for (QToolButton* button : {form_->sp1, form_->sp2}) {
        const QImage normal = button->icon().pixmap(16, QIcon::Normal).toImage();
        const QImage greyed = button->icon().pixmap(16, QIcon::Disabled).toImage();
        QCOMPARE(button->iconSize(), QSize(16, 16));
        QCOMPARE(normal.size(), QSize(16, 16));
        QCOMPARE(greyed.size(), QSize(16, 16));
        QVERIFY2(hascolour(normal, isred), qPrintable(button->objectName()));
        QVERIFY2(hascolour(normal, isblack), qPrintable(button->objectName()));
        // No pixel at all may be coloured, so a single red one left in the disabled glyph fails
        // the test.
        QVERIFY2(!hascolour(greyed, iscoloured), qPrintable(button->objectName()));
        QVERIFY2(hascolour(greyed, isgrey), qPrintable(button->objectName()));
        QVERIFY2(qAlpha(normal.pixel(0, 0)) == 0, "the ground is transparent");
    }
    const QImage left = form_->sp1->icon().pixmap(16).toImage();
    const QImage right = form_->sp2->icon().pixmap(16).toImage();
    // Pixel for pixel the right arrow is the left one flipped horizontally, so the direction has
    // to be checked for the left one only.
    QCOMPARE(left.mirrored(true, false), right);
    // Pointing left: the middle row reaches further left than the top row does.
    const auto leftmost = [](const QImage& glyph, int row) {
        for (int x = 0; x < glyph.width(); ++x)
            if (qAlpha(glyph.pixel(x, row)) > 0)
                return x;
        // A row without a visible pixel counts as starting beyond the right edge: 16 for these
        // glyphs. Were both rows empty, 16 < 16 would fail the check below.
        return glyph.width();
    };
    // Row 7 lies at the middle of the 16 rows, numbered 0 to 15, and row 3 nearer the top.
    QVERIFY(leftmost(left, 7) < leftmost(left, 3));
}

void formtests::bevelisanetchedtopline()
{
    const QImage bevel = form_->Bevel1->grab().toImage();
    const QColor ground = form_->palette().color(QPalette::Window);
    // Sampled in the middle column, x = 281 for the width of 563, away from whatever the ends of
    // the line look like.
    const QColor top = bevel.pixelColor(bevel.width() / 2, 0);
    const QColor below = bevel.pixelColor(bevel.width() / 2, 1);
    QVERIFY2(top.value() < ground.value(), "a dark line on top");
    QVERIFY2(below.value() > top.value(), "a light line under it");
    // From row 3 to the last, row 16, the widget must show plain window colour: a line along the
    // top, not a frame around a box.
    for (int y = 3; y < bevel.height(); ++y)
        QCOMPARE(bevel.pixelColor(bevel.width() / 2, y), ground);
}

void formtests::linklabellook()
{
    QLabel* label = form_->Label1;
    QVERIFY(label->font().bold());
    QCOMPARE(label->font().pixelSize(), 11);
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(11, 100, 249));
    QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
    // As plain text, an address set on the label is shown as it stands and never interpreted as
    // markup.
    QCOMPARE(label->textFormat(), Qt::PlainText);
}

void formtests::linkopenedforwebaddressesonly_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("the built-in address") << PLATEVIEW_WEB_ADDRESS << true;
    QTest::newRow("http") << "http://example.org/plates" << true;
    QTest::newRow("https") << "https://example.org/" << true;
    QTest::newRow("a local file") << "file:///etc/passwd" << false;
    QTest::newRow("a command") << "javascript:alert(1)" << false;
    QTest::newRow("a bare path") << "/usr/bin/xterm" << false;
}

void formtests::linkopenedforwebaddressesonly()
{
    QFETCH(QString, address);
    QFETCH(bool, opened);
    urlcatcher catcher;
    // Handlers are set for the schemes to be refused as well, so that an attempt to open one is
    // recorded and fails the test instead of reaching the desktop.
    for (const char* scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    form_->Label1->setText(address);
    QTest::mouseClick(form_->Label1, Qt::LeftButton);
    // Handlers hold for the whole process, and a failing QCOMPARE returns at once, so they are
    // taken off before the comparison.
    for (const char* scheme : {"http", "https", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(scheme);
    // The whole list is compared: an accepted address must arrive exactly once and unchanged, and
    // a refused one must leave the list empty.
    QCOMPARE(catcher.opened, opened ? QList<QUrl>{QUrl(address)} : QList<QUrl>{});
}

void formtests::filedialog()
{
    windowtests::modalwatch watch;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(watch.dialogs.size(), 1);
    // A copy, since the second click below appends to the list and could move its entries.
    const windowtests::modalwatch::dialog shown = watch.dialogs.front();
    QCOMPARE(shown.title, QString("Valige pildifail"));
    QCOMPARE(shown.filters, QStringList({"Jpg (*.jpg)", "Png (*.png)", "Tiff (*.tiff)", "Kõik (*)"}));
    QCOMPARE(shown.selectedfilter, QString("Jpg (*.jpg)"));
    QCOMPARE(shown.mode, QFileDialog::ExistingFile);
    // Whichever filter was chosen last time, the dialog opens with the first.
    form_->odlg->selectNameFilter("Png (*.png)");
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(watch.dialogs.size(), 2);
    QCOMPARE(watch.dialogs.back().selectedfilter, QString("Jpg (*.jpg)"));
}

// Photos copied in and deleted while the dialog is closed: the next opening
// lists the folder as it is then, in the folder the last one was left in.
void formtests::filedialogliststhefolderasitisnow()
{
    QTemporaryDir photos;
    for (const char* name : {"auto1.jpg", "auto2.jpg"})
        windowtests::writejpeg(photos.filePath(name), windowtests::quarters({40, 20}));
    // Set once only. The second opening has to find the folder by itself, which the last check of
    // this test confirms.
    form_->odlg->setDirectory(photos.path());
    dialoglisting watch;
    watch.expected = QStringList({"auto1.jpg", "auto2.jpg"});
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    QVERIFY(QFile::copy(photos.filePath("auto1.jpg"), photos.filePath("auto3.jpg")));
    // One file added and one removed, so a listing left over from the first opening differs from
    // the expected one in both ways.
    QVERIFY(QFile::remove(photos.filePath("auto2.jpg")));
    watch.expected = QStringList({"auto1.jpg", "auto3.jpg"});
    QTest::mouseClick(form_->Button1, Qt::LeftButton);

    QCOMPARE(watch.listed, QList<QStringList>({{"auto1.jpg", "auto2.jpg"}, {"auto1.jpg", "auto3.jpg"}}));
    QCOMPARE(form_->odlg->directory().absolutePath(), QDir(photos.path()).absolutePath());
}

// The desktop's font, not the window's 11-pixel one, in which the columns of
// sizes and dates do not fit.
void formtests::filedialoghasthedesktopsfont()
{
    const QFont desktop = QApplication::font();
    QFont larger = desktop;
    // A size unlike the window's 11 pixels, so the dialog's font shows which of the two it took.
    larger.setPixelSize(15);
    QApplication::setFont(larger);
    dialoglisting watch;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // Put back before the first check, because a failing check leaves the function and the later
    // tests would run with the larger font.
    QApplication::setFont(desktop);
    QCOMPARE(watch.fonts.size(), 1);
    QCOMPARE(QFontInfo(watch.fonts.front()).pixelSize(), 15);
    QCOMPARE(QFontInfo(watch.fonts.front()).family(), QFontInfo(larger).family());
    // The window must keep its own size although the application's font changed while it was open.
    QCOMPARE(form_->font().pixelSize(), 11);
}

// The focused "Vali auto pilt " is pressed by Space, Enter and the keypad's
// Enter alike; other keys do not press it.
void formtests::enterpressesthefocusedbutton_data()
{
    // Keys and modifiers travel as int and are cast back where the key is sent. Return and the
    // keypad's Enter are different key codes in Qt, hence a row for each.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("dialogs");
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << 1;
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier) << 1;
    QTest::newRow("the keypad's Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 1;
    QTest::newRow("a letter") << int(Qt::Key_A) << int(Qt::NoModifier) << 0;
}

void formtests::enterpressesthefocusedbutton()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, dialogs);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    // Makes sure the button has the focus first; otherwise the row expecting no dialog would prove
    // nothing.
    QCOMPARE(QApplication::focusWidget(), form_->Button1);
    windowtests::modalwatch watch;
    QTest::keyClick(form_->Button1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(watch.dialogs.size(), dialogs);
}

// With no icon in the box, its text is not indented as if there were one.
void formtests::messageboxtextstartsatthemargin()
{
    // Set after the window was built: the run below has to see the new value and report it in a
    // message box.
    values_.ResultsFolderProblem = "no results folder can be written";
    windowtests::modalwatch watch;
    form_->runonpicture(form_->windowTitle());
    QCOMPARE(watch.boxes.size(), 1);
    QCOMPARE(watch.boxes.front().textindent, 0);
}

void formtests::filedialogcancelledchangesnothing()
{
    const QString orders = folder_.path() + "/orders.txt";
    windowtests::writejpeg(folder_.path() + "/crop.jpg", windowtests::quarters({144, 33}));
    // The orders file is itself passed as the picture. Its first line has the v1 test engine
    // deliver crop.jpg as licplate_v1_0.jpg, its second has it leave record.txt behind as a trace
    // of having run.
    windowtests::writeorders(orders, {"v1|copy|" + folder_.path() + "/crop.jpg|licplate_v1_0.jpg",
                                      "v1|record|" + folder_.path() + "/record.txt"});
    form_->runonpicture(orders);
    QCOMPARE(form_->images().size(), std::size_t(1));
    // Succeeds only if the file exists, so this both proves that the first run reached the engine
    // and clears the trace, letting a later record.txt reveal a second run.
    QVERIFY(QFile::remove(folder_.path() + "/record.txt"));
    // Taken before the dialog opens, to be compared pixel by pixel with what the label shows after
    // the cancel.
    const QImage shown = form_->img->pixmap().toImage();

    windowtests::modalwatch watch;
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(watch.dialogs.size(), 1);
    QCOMPARE(watch.boxes.size(), 0);
    QCOMPARE(form_->windowTitle(), QString("Licence plate"));
    QCOMPARE(windowtests::cropnames(folder_.path()), QStringList({"licplate_v1_0.jpg"}));
    QVERIFY2(!QFile::exists(folder_.path() + "/record.txt"), "no engine ran");
    QCOMPARE(form_->images().size(), std::size_t(1));
    QVERIFY(form_->img->isVisible());
    QCOMPARE(form_->img->pixmap().toImage(), shown);
}

// Supplies main() with the QApplication that qApp and the widgets need, then runs the slots of
// formtests.
QTEST_MAIN(formtests)
#include "formtests.moc"

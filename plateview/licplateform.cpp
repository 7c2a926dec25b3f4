#include "plateview/licplateform.h"

#include "plateview/arrowglyph.h"
#include "plateview/enginecall.h"
#include "plateview/inputblock.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSpacerItem>
#include <QStringList>
#include <QToolButton>
#include <QScopeGuard>
#include <QUrl>
#include <qdrawutil.h>

#include <stdexcept>

// The window's icon is built into this static library; its resource must be
// registered by name, outside any namespace.
static QIcon plateviewicon()
{
    Q_INIT_RESOURCE(plateview);
    return QIcon(":/plateview/plateview.svg");
}

namespace plateview {
namespace {

const QSize clientarea(604, 383);        // pixels; fixed, the dialog cannot be resized
const double opacity = 240.0 / 255.0;    // the whole window slightly translucent
const int fontpixels = 11;               // Tahoma 8 points at 96 dots per inch
const QColor linkcolour(11, 100, 249);   // Label1's text
const QString separator = QString(" ") + QChar(0x00B7) + " ";  // between the parts of the reading line

// The bevel: a lowered, etched line along its top edge and nothing else.
class etchedline : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Two pixels high: dark in row 0, light in row 1.
        qDrawShadeLine(&painter, 0, 1, width() - 1, 1, palette(), true, 1, 0);
    }
};

template <typename Control>
Control* place(Control* control, const char* name, const QRect& geometry)
{
    control->setObjectName(name);
    control->setGeometry(geometry);
    return control;
}

QToolButton* stepbutton(QWidget* form, const char* name, const QRect& geometry, Qt::ArrowType direction)
{
    QToolButton* button = place(new QToolButton(form), name, geometry);
    button->setIcon(arrowglyph(direction));
    button->setIconSize({glyphsize, glyphsize});
    button->setFocusPolicy(Qt::NoFocus);
    button->setEnabled(false);
    return button;
}

// The message box keeps room for its icon (a fixed spacer and the column's
// spacing) also when it has none; without an icon the text starts at the
// box's margin.
void dropiconindent(QMessageBox& box)
{
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    grid->setHorizontalSpacing(0);
    for (int i = grid->count() - 1; i >= 0; --i) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(i, &row, &column, &rows, &columns);
        if (column == 0 && grid->itemAt(i)->spacerItem())
            delete grid->takeAt(i);
    }
}

void showmessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, messagetitle, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    dropiconindent(box);
    box.exec();
}

// A file dialog reads a folder once and then only follows what its watcher
// reports, so a dialog kept between openings could list a folder as it was.
// Each opening gets a new one, in the folder and the layout (columns, view,
// history) the last one was left with, the first filter selected, and the
// desktop's font rather than the window's small one. It opens in `folder`
// when one is given: that of a picture run since (dropped, or given to the
// program).
QFileDialog* makedialog(QWidget* parent, const QFileDialog* previous, const QString& folder)
{
    auto* dialog = new QFileDialog(parent, "Valige pildifail");
    dialog->setObjectName("odlg");
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // "Kõik" is every file: "*", since "*.*" would pass over names without a dot here.
    dialog->setNameFilters({"Jpg (*.jpg)", "Png (*.png)", "Tiff (*.tiff)", "Kõik (*)"});
    QFont desktop = QApplication::font(dialog);
    desktop.setResolveMask(QFont::AllPropertiesResolved);  // not merged with the window's
    dialog->setFont(desktop);
    if (previous) {
        dialog->restoreState(previous->saveState());
        dialog->setDirectory(previous->directory());
    }
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    return dialog;
}

// The dialog last shown stays until the next opening: it then watches no
// folder (a busy folder would keep the program working for nothing) and
// shows no list of name completions (a name typed and confirmed with Return
// can leave it open after the dialog has closed).
void setresting(QFileDialog* dialog)
{
    for (QFileSystemModel* model : dialog->findChildren<QFileSystemModel*>())
        model->setOption(QFileSystemModel::DontWatchForChanges, true);
    for (QCompleter* completer : dialog->findChildren<QCompleter*>())
        if (completer->popup())
            completer->popup()->hide();
}

// "v3 · 4PCT344": the crop's engine and its text.
QString readingtext(const platecrop& crop)
{
    QStringList parts = {crop.engine};
    if (!crop.plate || !crop.plate->reading)
        parts.append("not read");
    else if (crop.plate->reading->text.empty())
        parts.append("no plate text");
    else
        parts.append(QString::fromStdString(crop.plate->reading->text));
    return parts.join(separator);
}

// What the engines' reading runs say of the picture itself: why it could
// not be read (": too large: ..."), or that it is damaged
// (" · the picture is damaged: ..."); nothing when they say nothing.
QString unreadablereason(const std::vector<platefind::enginerun>& readings)
{
    for (const platefind::enginerun& run : readings)
        if (run.result == platefind::outcome::unreadable)
            return ": " + QString::fromLocal8Bit(run.error.c_str());
    return "";
}

QString damage(const std::vector<platefind::enginerun>& readings)
{
    for (const platefind::enginerun& run : readings)
        if (!run.warning.empty())
            return separator + QString::fromLocal8Bit(run.warning.c_str());
    return "";
}

// The one local file of a drop, or nothing.
QString droppedpicture(const QMimeData* data)
{
    const QList<QUrl> urls = data->urls();
    return urls.size() == 1 && urls.front().isLocalFile() ? urls.front().toLocalFile() : QString();
}

}  // namespace

Tlicplateform::Tlicplateform(const startupvalues& startup, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      Fstartup(startup),
      Fcalls(startup.CallProgram)
{
    setObjectName("licplateform");
    setWindowTitle("Licence plate");
    setFixedSize(clientarea);
    setWindowOpacity(opacity);
    setWindowIcon(plateviewicon());
    QFont tahoma;
    tahoma.setFamilies({"Tahoma"});
    tahoma.setStyleHint(QFont::SansSerif);  // where Tahoma is not installed
    tahoma.setPixelSize(fontpixels);
    setFont(tahoma);
    setAcceptDrops(true);

    img = place(new QLabel(this), "img", {8, 8, 588, 257});
    // Natural size from the top-left corner: a larger crop is cut off at the
    // right and bottom.
    img->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Bevel1 = place(new etchedline(this), "Bevel1", {22, 271, 563, 17});
    for (const enginerow& engine : enginetable()) {
        engineboxes.push_back(place(new QCheckBox(engine.caption, this), engine.box.c_str(), engine.geometry));
        engineboxes.back()->setChecked(engine.checked);
    }
    sp1 = stepbutton(this, "sp1", {8, 322, 23, 22}, Qt::LeftArrow);
    sp2 = stepbutton(this, "sp2", {37, 322, 23, 22}, Qt::RightArrow);
    // In the free row of the arrows, between them and Button1: no other place
    // under the image is free.
    readingline = place(new QLabel(this), "readingline", {68, 324, 404, 20});
    readingline->setTextFormat(Qt::PlainText);
    Label1 = place(new QLabel(PLATEVIEW_WEB_ADDRESS, this), "Label1", {24, 350, 248, 13});
    Label1->setTextFormat(Qt::PlainText);
    QFont bold = tahoma;
    bold.setBold(true);
    Label1->setFont(bold);
    QPalette linkpalette = Label1->palette();
    linkpalette.setColor(QPalette::WindowText, linkcolour);
    Label1->setPalette(linkpalette);
    Label1->setCursor(Qt::PointingHandCursor);
    Label1->installEventFilter(this);
    Button1 = place(new QPushButton("Vali auto pilt ", this), "Button1", {480, 341, 105, 33});

    // Enter and the keypad's Enter press it when it has the focus, as Space does.
    Button1->setAutoDefault(true);

    odlg = makedialog(this, nullptr, {});
    setresting(odlg);

    QWidget* previous = Button1;
    for (QCheckBox* box : engineboxes) {
        setTabOrder(previous, box);
        previous = box;
    }
    Button1->setFocus();

    connect(Button1, &QPushButton::clicked, this, &Tlicplateform::Button1Click);
    connect(sp1, &QToolButton::clicked, this, &Tlicplateform::sp1Click);
    connect(sp2, &QToolButton::clicked, this, &Tlicplateform::sp2Click);
    // The arrow keys step like the buttons, and only when they are enabled.
    connect(new QShortcut(Qt::Key_Left, this), &QShortcut::activated, sp1, &QToolButton::click);
    connect(new QShortcut(Qt::Key_Right, this), &QShortcut::activated, sp2, &QToolButton::click);
}

Tlicplateform::~Tlicplateform()
{
    FormDestroy();
}

void Tlicplateform::FreeImages()
{
    FImgarray.clear();
}

void Tlicplateform::ClearResultsFolder()
{
    FreeImages();
    std::error_code ignored;
    for (const std::string& name : cropentries(Fstartup.ResultsFolder, ignored))
        deleteentry(Fstartup.ResultsFolder + name);
    for (const std::string& name : deadtemporaries(Fstartup.ResultsFolder, ignored))
        deleteentry(Fstartup.ResultsFolder + name);
}

void Tlicplateform::LoadResults(const std::vector<platefind::enginerun>& readings)
{
    sp1->setEnabled(false);
    sp2->setEnabled(false);
    FreeImages();
    std::error_code error;
    const std::vector<std::string> names = cropentries(Fstartup.ResultsFolder, error);
    if (error)
        throw std::system_error(error, Fstartup.ResultsFolder);
    for (const std::string& name : names) {
        // In the list before it is loaded, so that a failed load keeps it too.
        FImgarray.push_back(namedcrop(Fstartup.ResultsFolder, name, readings));
        FImgarray.back().bytes = loadcrop(Fstartup.ResultsFolder + name);
    }
    if (FImgarray.empty()) {
        img->hide();
        return;
    }
    FcurrInx = 0;
    showcrop(FcurrInx);
    img->show();
    sp2->setEnabled(FImgarray.size() > 1);
}

void Tlicplateform::Button1Click()
{
    QFileDialog* previous = odlg;
    odlg = makedialog(this, previous, Flastfolder);
    Flastfolder.clear();
    delete previous;
    const int chosen = odlg->exec();
    setresting(odlg);
    if (chosen != QDialog::Accepted)
        return;
    runonpicture(odlg->selectedFiles().value(0));
}

void Tlicplateform::runonpicture(const QString& picture)
{
    const QString caption = windowTitle();
    setWindowTitle(caption + waitingsuffix);
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    Flastfolder = QFileInfo(picture).absolutePath();
    const platefind::maskedtraps masked;
    try {
        inputblock blocked;
        sp1->setEnabled(false);
        sp2->setEnabled(false);
        img->hide();
        setreadingline({});
        blocked.flush();
        if (!Fstartup.ResultsFolderProblem.empty())
            throw std::runtime_error(Fstartup.ResultsFolderProblem);
        ClearResultsFolder();
        bool unreadable = false;
        const std::vector<platefind::enginerun> readings = callengines(picture, unreadable);
        Fdamage = damage(readings);
        LoadResults(readings);
        if (FImgarray.empty())
            setreadingline(unreadable ? "the picture could not be read: " + picture + unreadablereason(readings)
                                      : "no plate found" + Fdamage);
    } catch (const endedrun&) {
        // Closed or told to end: nothing more to show.
    } catch (const std::exception& failure) {
        showmessage(this, runfailureprefix + QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        showmessage(this, runfailureprefix + QString("the run ended with a failure of unknown kind"));
    }
    QGuiApplication::restoreOverrideCursor();
    setWindowTitle(caption);
    emit runended();
}

std::vector<platefind::enginerun> Tlicplateform::callengines(const QString& picture, bool& unreadable)
{
    std::vector<platefind::enginerun> readings;
    QEventLoop waiting;
    Fwaiting = &waiting;
    const auto done = qScopeGuard([this] { Fwaiting = nullptr; });
    for (std::size_t i = 0; i < enginetable().size(); ++i) {
        if (!engineboxes[i]->isChecked())
            continue;
        enginecall call = callengine(Fstartup.engines[i], enginetable()[i], picture, Fstartup.ResultsFolder, Fcalls,
                                     waiting);
        unreadable = unreadable || call.result == -1 || call.reading.result == platefind::outcome::unreadable;
        readings.push_back(std::move(call.reading));
    }
    return readings;
}

void Tlicplateform::setreadingline(const QString& line)
{
    readingline->setText(QFontMetrics(readingline->font()).elidedText(line, Qt::ElideMiddle, readingline->width()));
    readingline->setToolTip(line);
}

void Tlicplateform::showcrop(int index)
{
    const platecrop& crop = FImgarray.at(static_cast<std::size_t>(index));
    img->setPixmap(QPixmap::fromImage(decodecrop(crop)));
    img->setToolTip(QString("%1\n%2 / %3").arg(QFileInfo(crop.file).fileName()).arg(index + 1).arg(FImgarray.size()));
    setreadingline(readingtext(crop) + Fdamage);
}

void Tlicplateform::stepto(int index)
{
    FcurrInx = index;
    try {
        showcrop(FcurrInx);
    } catch (const std::exception& failure) {
        // As an unhandled failure: its message, the buttons as they were.
        showmessage(this, QString::fromLocal8Bit(failure.what()));
        return;
    }
    sp1->setEnabled(FcurrInx > 0);
    sp2->setEnabled(FcurrInx < static_cast<int>(FImgarray.size()) - 1);
}

void Tlicplateform::sp1Click()
{
    if (FcurrInx - 1 < 0)
        return;
    stepto(FcurrInx - 1);
}

void Tlicplateform::sp2Click()
{
    if (FcurrInx + 1 > static_cast<int>(FImgarray.size()) - 1)
        return;
    stepto(FcurrInx + 1);
}

void Tlicplateform::Label1Click()
{
    const QUrl address(Label1->text());
    if (address.scheme() == "http" || address.scheme() == "https")
        QDesktopServices::openUrl(address);
}

void Tlicplateform::FormDestroy()
{
    ClearResultsFolder();
}

void Tlicplateform::closeEvent(QCloseEvent* event)
{
    if (Fwaiting)
        Fwaiting->exit(1);
    QWidget::closeEvent(event);
}

bool Tlicplateform::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Label1 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        Label1->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
        Label1Click();
    return QWidget::eventFilter(watched, event);
}

void Tlicplateform::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedpicture(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void Tlicplateform::dropEvent(QDropEvent* event)
{
    const QString picture = droppedpicture(event->mimeData());
    if (picture.isEmpty())
        return;
    event->acceptProposedAction();
    // After the drop has ended, so that the program the photo came from is not
    // kept waiting through the run.
    QMetaObject::invokeMethod(this, [this, picture] { runonpicture(picture); }, Qt::QueuedConnection);
}

}  // namespace plateview

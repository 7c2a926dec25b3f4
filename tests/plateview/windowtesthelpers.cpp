#include "tests/plateview/windowtesthelpers.h"

#include "tests/common/testhelpers.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPainter>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iterator>

namespace windowtests {
namespace {

// The calls' processes start with the frozen second of the test program.
[[maybe_unused]] const bool frozencalls = [] {
    setcallclock(testhelpers::frozeninstant);
    return true;
}();

}  // namespace

void setcallclock(const QString& faketime)
{
    // In a sanitizer build the preloaded library comes before the
    // sanitizer's runtime, which is fine for this one.
    const QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
    if (!sanitizer.contains("verify_asan_link_order"))
        qputenv("ASAN_OPTIONS", sanitizer + (sanitizer.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    qputenv("LD_PRELOAD", LIBFAKETIME);
    qputenv("FAKETIME", faketime.toUtf8());
    qputenv("TZ", "UTC");
    qputenv("FAKETIME_DONT_FAKE_MONOTONIC", "1");
}

bool processexists(pid_t pid)
{
    return QFileInfo::exists(QString("/proc/%1").arg(pid));
}

duringcall::duringcall(const QString& folder, std::function<void()> inwindow)
    : ready_(folder + "/ready"), go_(folder + "/go")
{
    QVERIFY(::mkfifo(QFile::encodeName(ready_).constData(), 0600) == 0);
    QVERIFY(::mkfifo(QFile::encodeName(go_).constData(), 0600) == 0);
    // Both ends held here, so that neither opening waits for the engine and
    // nothing written is lost or refused when the engine has gone.
    readyend_ = ::open(QFile::encodeName(ready_).constData(), O_RDWR | O_CLOEXEC);
    goend_ = ::open(QFile::encodeName(go_).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(readyend_ >= 0 && goend_ >= 0);
    QObject* window = qApp;
    waiter_ = std::thread([this, window, inwindow] {
        char byte = 0;
        static_cast<void>(::read(readyend_, &byte, 1));
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        QMetaObject::invokeMethod(window, [this, inwindow, done] {
            // Late, once the call is over, it would see the window after it.
            int waiting = 0;
            if (!state_.compare_exchange_strong(waiting, 1))
                return;
            inwindow();
            done->set_value();
        });
        int waiting = 0;
        if (ran.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            state_.compare_exchange_strong(waiting, 2);
        static_cast<void>(::write(goend_, &byte, 1));
    });
}

duringcall::~duringcall()
{
    waiter_.join();
    ::close(readyend_);
    ::close(goend_);
}

QString duringcall::order(const char* engine) const
{
    return QString(engine) + "|handshake|" + ready_ + "|" + go_;
}

QString testengine(const char* variant)
{
    return QString(TESTENGINE_DIR) + "/libplateviewtestengine" + variant + ".so";
}

plateview::startupvalues valuesfor(const QString& folder, const QString& v1library, const QString& v2library,
                                   const QString& v3library)
{
    plateview::startupvalues values;
    values.ResultsFolder = QFile::encodeName(folder).toStdString() + "/";
    const QString libraries[] = {v1library, v2library, v3library};
    if (std::size(libraries) != plateview::enginetable().size())
        qFatal("the window's tests give a library for each of three engines, the table has %zu", plateview::enginetable().size());
    for (const QString& library : libraries)
        values.engines.push_back(platefind::bindengine(QFile::encodeName(library).constData()));
    values.CallProgram = plateview::callprogramfile(plateview::programfile());
    return values;
}

bool reopenwindow(std::unique_ptr<plateview::Tlicplateform>& form, plateview::startupvalues& values,
                  const QString& folder, const QString& v1library, const QString& v2library,
                  const QString& v3library)
{
    // The old window goes before its engines are released, and shutdown must see the old values
    // before they are overwritten.
    form.reset();
    plateview::shutdown(values);
    values = valuesfor(folder, v1library, v2library, v3library);
    form = std::make_unique<plateview::Tlicplateform>(values);
    form->show();
    return QTest::qWaitForWindowExposed(form.get());
}

QCheckBox* enginebox(const plateview::Tlicplateform& form, const char* box)
{
    for (std::size_t i = 0; i < plateview::enginetable().size(); ++i)
        if (plateview::enginetable()[i].box == box)
            return form.engineboxes[i];
    qFatal("the window has no engine whose check box is %s", box);
}

modalwatch::modalwatch()
{
    qApp->installEventFilter(this);
}

modalwatch::~modalwatch()
{
    qApp->removeEventFilter(this);
}

bool modalwatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    if (auto* shown = qobject_cast<QMessageBox*>(watched)) {
        // Recorded once it is laid out.
        QTimer::singleShot(0, shown, [this, shown] {
            const auto* text = shown->findChild<QLabel*>("qt_msgbox_label");
            const int indent = text ? text->geometry().left() - shown->layout()->contentsMargins().left() : -1;
            boxes.append({shown->windowTitle(), shown->text(), indent});
            shown->done(QMessageBox::Ok);
        });
    } else if (auto* asked = qobject_cast<QFileDialog*>(watched)) {
        dialogs.append({asked->windowTitle(), asked->nameFilters(), asked->selectedNameFilter(), asked->fileMode(),
                        asked->directory().absolutePath()});
        const QString chosen = choice;
        QTimer::singleShot(0, asked, [asked, chosen] {
            if (chosen.isEmpty()) {
                asked->reject();
                return;
            }
            asked->selectFile(chosen);
            static_cast<QDialog*>(asked)->accept();  // QFileDialog::accept, as its Open button does
        });
    }
    return false;
}

void writeorders(const QString& path, const QStringList& lines)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Text), qPrintable(path));
    // The temporary stream flushes at the end of this statement, while the file is still open.
    QTextStream(&file) << lines.join('\n') << '\n';
}

void writefile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size(), qPrintable(path));
}

void writejpeg(const QString& path, const QImage& picture)
{
    QVERIFY2(picture.save(path, "JPEG"), qPrintable(path));
}

QImage quarters(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    // For an odd size the right and bottom quarters take the spare pixel: a width of 41 splits
    // into 20 and 21.
    const int halfwidth = size.width() / 2, halfheight = size.height() / 2;
    painter.fillRect(0, 0, halfwidth, halfheight, QColor(200, 30, 30));
    painter.fillRect(halfwidth, 0, size.width() - halfwidth, halfheight, QColor(30, 200, 30));
    painter.fillRect(0, halfheight, halfwidth, size.height() - halfheight, QColor(30, 30, 200));
    painter.fillRect(halfwidth, halfheight, size.width() - halfwidth, size.height() - halfheight,
                     QColor(220, 220, 40));
    return picture;
}

QByteArray undecodablejpeg()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    quarters({40, 20}).save(&buffer, "JPEG");
    // Height and width of the baseline frame header: 65000 x 65000 pixels.
    const qsizetype frame = bytes.indexOf("\xff\xc0");
    // Marker, length and precision fill the first five bytes, so height starts at frame + 5 and
    // width at frame + 7, high byte first: 0xfde8 is 65000. At four bytes a pixel that would need
    // about 16.9 GB.
    for (qsizetype at = frame + 5; at < frame + 9; at += 2) {
        bytes[at] = char(0xfd);
        bytes[at + 1] = char(0xe8);
    }
    return bytes;
}

// Waiting for the child reaps it; as a zombie its process id would still count as existing. The
// child leaves by _exit so that it does not run the exit handlers inherited from the test.
pid_t deadprocess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Each of the first five names departs in one respect from those of writedeadtemporaries. The list
// comes back in this order, so sort it before comparing with a sorted folder listing.
QStringList writekeptentries(const QString& folder)
{
    const QString dead = QString::number(deadprocess());
    const QStringList kept = {
        ".licplate_v1_0.jpg." + QString::number(::getpid()) + ".0",  // its writer still runs
        ".licplate_v1_0.jpg",                                        // no process id
        ".licplate_v1_0.jpg." + dead + ".0.old",
        ".licplate_vx_0.jpg." + dead + ".0",
        ".other_v1_0.jpg." + dead + ".0",
        "photo.jpg",
    };
    for (const QString& name : kept)
        writefile(folder + "/" + name, "kept");
    return kept;
}

void writedeadtemporaries(const QString& folder)
{
    const QString dead = QString::number(deadprocess());
    for (const QString& name : {".licplate_v1_0.jpg." + dead + ".0", ".licplate_v2_12.jpg." + dead + ".4",
                                ".licplate_v3_1.jpg." + dead + ".17"})
        writefile(folder + "/" + name, "half a crop");
}

QStringList cropnames(const QString& folder)
{
    // The pattern has no leading dot, so temporaries such as ".licplate_v1_0.jpg.123.0" are left
    // out. Sorting is by character: "licplate_v1_10.jpg" precedes "licplate_v1_2.jpg".
    return QDir(folder).entryList({"licplate_v*"}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
}

// Splits at the first equals sign, so "caption=a=b" gives "a=b" under "caption". An unreadable
// file gives an empty map.
QMap<QString, QString> readrecord(const QString& path)
{
    QMap<QString, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    QTextStream lines(&file);
    for (QString line; lines.readLineInto(&line);)
        values.insert(line.section('=', 0, 0), line.section('=', 1));
    return values;
}

}  // namespace windowtests

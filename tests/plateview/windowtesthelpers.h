// What the window's tests share: the window's values made from a folder and
// engine libraries, catching message boxes and answering file dialogs, order
// files for the test engines, and crop pictures written as real JPEG files.
#pragma once

#include "plateview/licplateform.h"
#include "plateview/startup.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <sys/types.h>

namespace windowtests {

// The test engines built beside the tests; they follow orders (testengine.cpp).
QString testengine(const char* variant);

// startupvalues for a window that works in `folder` (given without the
// trailing "/") with the engines loaded from these library paths; the third
// engine is the v3 test engine unless another is named.
plateview::startupvalues valuesfor(const QString& folder, const QString& v1library, const QString& v2library,
                                   const QString& v3library = testengine("v3"));

// Closes the window in `form` (if any) and unloads its engines, then opens and
// shows a new one on `folder` with these engine libraries. False when the new
// window never appeared on screen.
bool reopenwindow(std::unique_ptr<plateview::Tlicplateform>& form, plateview::startupvalues& values,
                  const QString& folder, const QString& v1library, const QString& v2library,
                  const QString& v3library = testengine("v3"));

// The window's check box of the engine whose box is named `box` ("v1", "v2",
// "v3"); ends the test program when the table has no such engine.
QCheckBox* enginebox(const plateview::Tlicplateform& form, const char* box);

// Catches every message box and file dialog shown while it lives: records
// what they show and closes them once they are up, the boxes with OK, the
// dialogs by choosing `choice` (cancelled when it is empty).
class modalwatch : public QObject {
public:
    struct box {
        QString title;
        QString text;
        int textindent;  // pixels from the box's margin to its text
    };
    struct dialog {
        QString title;
        QStringList filters;
        QString selectedfilter;
        QFileDialog::FileMode mode;
        QString folder;  // the one it opened in
    };

    modalwatch();
    ~modalwatch() override;

    QString choice;
    QList<box> boxes;
    QList<dialog> dialogs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A test engine's handshake order and the test's side of it: once the
// engine is in it, `inwindow` runs in the window's thread (while the run
// waits for the engine there), then the engine goes on. The engine goes on
// all the same when `inwindow` has not run within half a minute, a window
// that does not run its events while it waits; ran() then says so.
class duringcall {
public:
    // The two named pipes in `folder`.
    duringcall(const QString& folder, std::function<void()> inwindow);
    ~duringcall();  // waits for the engine to have gone on
    duringcall(const duringcall&) = delete;
    duringcall& operator=(const duringcall&) = delete;

    // "v1|handshake|READY|GO" for the engine `engine`.
    QString order(const char* engine) const;
    bool ran() const { return state_ == 1; }

private:
    QString ready_, go_;
    int readyend_ = -1, goend_ = -1;
    std::atomic<int> state_{0};  // 1 once `inwindow` ran, 2 when it came too late
    std::thread waiter_;
};

// The environment of the engine calls' processes, which the test program's
// frozen clock does not reach: libfaketime set to `faketime` (its FAKETIME).
// The window's tests start with the test program's frozen second.
void setcallclock(const QString& faketime);

// Whether process `pid` still exists (not even as a zombie).
bool processexists(pid_t pid);

// Writes the lines as a test engine's order file; fails the test when it cannot.
void writeorders(const QString& path, const QStringList& lines);

// A file of these bytes; fails the test when it cannot be written.
void writefile(const QString& path, const QByteArray& bytes);

// A crop file: `picture` saved as JPEG at `path`.
void writejpeg(const QString& path, const QImage& picture);

// A picture of `size` in four differently coloured quarters, so that any cut,
// scaling or offset shows.
QImage quarters(QSize size);

// A JPEG whose header reads well but whose pixels cannot be decoded: its
// header claims far more pixels than the reader will allocate.
QByteArray undecodablejpeg();

// A process id that no process has: that of a child that has ended.
pid_t deadprocess();

// Entries that clearing the results folder must leave: temporary crop files
// of a live writer (this process), and names that only look like temporary
// crop files. Each is a name in `folder`, written there.
QStringList writekeptentries(const QString& folder);
// Temporary crop files of a writer that has died, written into `folder`.
void writedeadtemporaries(const QString& folder);

// The names in `folder` that begin with "licplate_v", sorted.
QStringList cropnames(const QString& folder);

// key=value lines written by a test engine's record order.
QMap<QString, QString> readrecord(const QString& path);

}  // namespace windowtests

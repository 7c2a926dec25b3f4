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

#include <memory>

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
    };

    modalwatch();
    ~modalwatch() override;

    QString choice;
    QList<box> boxes;
    QList<dialog> dialogs;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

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

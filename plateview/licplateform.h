// The window of plateview: a picture is chosen, the checked engines run on
// it, and the crops they wrote are shown one at a time, each with its text.
#pragma once

#include "plateview/cropfiles.h"
#include "plateview/enginecall.h"
#include "plateview/startup.h"

#include "platefindlib/enginerun.h"

#include <QString>
#include <QWidget>

#include <vector>

class QCheckBox;
class QEventLoop;
class QFileDialog;
class QLabel;
class QPushButton;
class QToolButton;

namespace plateview {

inline constexpr char runfailureprefix[] = "Midagi läks nüüd küll metsa \r\n";
inline constexpr char messagetitle[] = "Plateview";
inline constexpr char waitingsuffix[] = " ... palun kannatust !";

// Kept on purpose, not house style: the window's established names (Tlicplateform, Button1, FcurrInx, F..., img, sp1).
class Tlicplateform : public QWidget {
    Q_OBJECT

public:
    // Reads the results folder and the engines from `startup`, which must
    // outlive the window.
    explicit Tlicplateform(const startupvalues& startup, QWidget* parent = nullptr);
    ~Tlicplateform() override;
    Tlicplateform(const Tlicplateform&) = delete;
    Tlicplateform& operator=(const Tlicplateform&) = delete;

    // One run on `picture`, from the waiting caption to the first crop shown
    // (or the message box of its failure): what a click on Button1 does once
    // the dialog gave a file, what a photo dropped onto the window does, and
    // what the program does with the picture it is given. The window goes on
    // painting meanwhile, under a busy cursor, and takes no input; closing it
    // (or QCoreApplication::exit) ends the run at once, its engine's process
    // killed, without a message.
    void runonpicture(const QString& picture);

    int currentindex() const { return FcurrInx; }
    const std::vector<platecrop>& images() const { return FImgarray; }

    QPushButton* Button1;
    QWidget* Bevel1;
    QFileDialog* odlg;
    QLabel* Label1;
    QLabel* img;
    QToolButton* sp1;
    QToolButton* sp2;
    // Beside the arrows: the shown crop's engine and text, or what the
    // run found when it gave no crop; cut with an ellipsis where it is too
    // long, the whole line in its tool tip.
    QLabel* readingline;
    // The engines' check boxes (v1, v2 ...), in enginetable's order.
    std::vector<QCheckBox*> engineboxes;

signals:
    // A run has ended, after the message box when it failed.
    void runended();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FreeImages();
    void ClearResultsFolder();
    // The crops in the results folder, each with its plate among the
    // engines' reading runs.
    void LoadResults(const std::vector<platefind::enginerun>& readings);
    void Button1Click();
    void sp1Click();
    void sp2Click();
    void Label1Click();
    void FormDestroy();

    // Shows crop `index` of FImgarray with its name and place as tool tip,
    // and its reading line; throws when its pixels cannot be decoded.
    void showcrop(int index);
    // sp1Click and sp2Click once they know the step is possible.
    void stepto(int index);
    // The run's engines, in the table's order; throws what fails them.
    std::vector<platefind::enginerun> callengines(const QString& picture, bool& unreadable);
    void setreadingline(const QString& line);

    const startupvalues& Fstartup;
    int FcurrInx = 0;
    std::vector<platecrop> FImgarray;
    QString Fdamage;  // after each line of the run: " · the picture is damaged: ...", or nothing
    // The program of the engine calls, and while a run calls them the loop it
    // waits in.
    callserver Fcalls;
    QEventLoop* Fwaiting = nullptr;
    // The folder of the picture run since the file dialog was last opened,
    // where it opens next; empty when none was.
    QString Flastfolder;
};

}  // namespace plateview

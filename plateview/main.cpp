// plateview [PICTURE]: start-up (results folder, engines), the window and
// its event loop, with a run on PICTURE once the loop has begun, then
// shutdown: the window first, whose destruction clears the results folder,
// then the engines and the folder path. A signal that ends the program
// (Ctrl+C, kill) takes the same way out, then ends it.
#include "plateview/endingsignals.h"
#include "plateview/licplateform.h"
#include "plateview/startup.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    plateview::startupvalues values = plateview::startup(plateview::programfile());
    int status = 0;
    int ending = 0;
    {
        QApplication application(argc, argv);
        QApplication::setDesktopFileName("plateview");
        // What is left once Qt took its own options (-platform ...).
        const QStringList pictures = QApplication::arguments().mid(1);
        if (pictures.size() > 1) {
            std::fputs("usage: plateview [PICTURE]\n", stderr);
            return 2;
        }
        const plateview::endingsignals endings;
        plateview::Tlicplateform licplateform(values);
        licplateform.show();
        if (!pictures.isEmpty())
            QMetaObject::invokeMethod(
                &licplateform, [&] { licplateform.runonpicture(pictures.front()); }, Qt::QueuedConnection);
        status = QApplication::exec();
        ending = endings.received();
    }
    plateview::shutdown(values);
    if (ending != 0)
        plateview::endbysignal(ending);
    return status;
}

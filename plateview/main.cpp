// plateview: start-up (results folder, engines), the window and its event
// loop, then shutdown: the window first, whose destruction clears the
// results folder, then the engines and the folder path.
#include "plateview/licplateform.h"
#include "plateview/startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    plateview::startupvalues values = plateview::startup(plateview::programfile());
    int status = 0;
    {
        QApplication application(argc, argv);
        plateview::Tlicplateform licplateform(values);
        licplateform.show();
        status = QApplication::exec();
    }
    plateview::shutdown(values);
    return status;
}

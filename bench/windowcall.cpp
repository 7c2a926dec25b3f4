// windowcall PICTURE [CALLS]: the window's engine call (plateview::callengine,
// its process included, with the texts of its crops) for each engine on
// PICTURE, CALLS times (7), each engine's median, least and most in
// milliseconds, after one call that starts the call program. Crops go into a
// temporary folder.
#include "plateview/enginecall.h"
#include "plateview/startup.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fputs("usage: windowcall PICTURE [CALLS]\n", stderr);
        return 2;
    }
    const int repeats = arguments.size() > 2 ? arguments[2].toInt() : 7;
    plateview::startupvalues values = plateview::startup(plateview::programfile());
    const QTemporaryDir folder;
    const std::string crops = QFile::encodeName(folder.path()).toStdString() + "/";
    plateview::callserver calls(values.CallProgram);
    QEventLoop waiting;
    for (std::size_t i = 0; i < plateview::enginetable().size(); ++i) {
        std::vector<double> milliseconds;
        for (int k = -1; k < std::max(repeats, 1); ++k) {
            const auto start = std::chrono::steady_clock::now();
            plateview::callengine(values.engines[i], plateview::enginetable()[i], arguments[1], crops, calls, waiting);
            if (k >= 0)
                milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::sort(milliseconds.begin(), milliseconds.end());
        std::printf("%s  median %.1f ms  least %.1f  most %.1f\n", plateview::enginetable()[i].name.c_str(),
                    milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back());
    }
    plateview::shutdown(values);
}

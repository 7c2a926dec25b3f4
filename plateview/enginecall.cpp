#include "plateview/startup.h"

#include <QFile>

#include <cfenv>
#include <stdexcept>

namespace plateview {

void callengine(const platefind::boundengine& bound, const char* engine, const QString& picture,
                const std::string& folder)
{
    if (!bound.entry)
        throw std::runtime_error(std::string("the engine ") + engine + " cannot be used: " + bound.error);
    const QByteArray path = QFile::encodeName(picture);
    fedisableexcept(FE_INVALID | FE_DIVBYZERO);
    static_cast<void>(bound.entry(path.constData(), folder.c_str()));
}

int enabledexceptions()
{
    return fegetexcept();
}

void restoreexceptions(int enabled)
{
    // An exception flag raised meanwhile would trap at once when enabled.
    feclearexcept(enabled);
    fedisableexcept(FE_ALL_EXCEPT & ~enabled);
    feenableexcept(enabled);
}

}  // namespace plateview

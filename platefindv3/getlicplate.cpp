#include "platefindv3/platefindv3.h"

#include "common/enginecommon.h"
#include "platefindv3/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    return platefind::guardedentry([&] {
        std::vector<platefindv3::plate> plates;
        return platefindv3::findplates(picture, folder, plates);
    });
}

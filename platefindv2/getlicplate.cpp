#include "platefindv2/platefindv2.h"

#include "common/enginecommon.h"
#include "platefindv2/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    return platefind::guardedentry([&] {
        std::vector<platefindv2::plate> plates;
        return platefindv2::findplates(picture, folder, plates);
    });
}

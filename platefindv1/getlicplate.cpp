#include "platefindv1/platefindv1.h"

#include "common/enginecommon.h"
#include "platefindv1/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    return platefind::guardedentry([&] {
        std::vector<platefindv1::plate> plates;
        return platefindv1::findplates(picture, folder, plates);
    });
}

/*
 * Exports the C entry point, handing runentry this variant's file prefix and findplates as the
 * search to run.
 */
#include "platefindv3/platefindv3.h"

#include "common/enginecommon.h"
#include "platefindv3/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    return platefind::runentry(picture, folder, platefindv3::fileprefix,
                               [](const cv::Mat& source) { return platefindv3::findplates(source); });
}

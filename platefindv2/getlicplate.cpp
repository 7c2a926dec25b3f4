/*
 * Exports the C entry point, handing runentry this variant's file prefix and findplates as the
 * search to run.
 */
#include "platefindv2/platefindv2.h"

#include "common/enginecommon.h"
#include "platefindv2/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    return platefind::runentry(picture, folder, platefindv2::fileprefix,
                               [](const cv::Mat& source) { return platefindv2::findplates(source); });
}

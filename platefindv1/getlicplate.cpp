/*
 * Exports variant 1 to C callers by passing its plate finder and file prefix to the shared
 * runentry.
 */
#include "platefindv1/platefindv1.h"

#include "common/enginecommon.h"
#include "platefindv1/stages.h"

extern "C" int getlicplate(const char* picture, const char* folder)
{
    // A lambda, since a plain pointer to findplates would lose its default clock argument.
    return platefind::runentry(picture, folder, platefindv1::fileprefix,
                               [](const cv::Mat& source) { return platefindv1::findplates(source); });
}

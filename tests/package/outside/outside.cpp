// outside PICTURE ENGINE...: each plate the engines find on the picture, one
// line each: engine, number and the box around it.
#include "platefindlib/enginerun.h"

#include <cstdio>

int main(int argc, char** argv)
{
    for (int k = 2; k < argc; ++k) {
        const platefind::engine* which = platefind::findengine(argv[k]);
        if (!which)
            return 2;
        const platefind::enginerun run = platefind::runengine(*which, argv[1], {}, {false});
        if (run.result != platefind::outcome::found)
            return 1;
        for (const platefind::plate& p : run.plates) {
            const cv::Rect box = platefind::boundingbox(p.position);
            std::printf("%s %zu %d %d %d %d\n", which->name, p.number, box.x, box.y, box.width, box.height);
        }
    }
    return 0;
}

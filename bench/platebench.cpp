// platebench [FOLDER]: where the plate engines spend their time, measured
// against the unavoidable cost of a run, reading the photo (cv::imread).
//
// It makes its own photos of 0.3, 1, 3 and 12 megapixels and, given a folder,
// adds the photos found in it, grouped by size. For each group and engine it
// times the whole getlicplate call and each stage, single-threaded and with
// the image library's own threads, and the peak heap memory of a run. At the
// end a table gives the ratios engine / imread, measured in the same loop, so
// that the load of a shared machine hits both alike.
#include "bench/measure.h"
#include "bench/scenes.h"
#include "tests/common/tempfolder.h"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace platebench;

namespace {

// 92: the JPEG quality of the made-up photos, that of a camera's "fine" setting.
constexpr int photoquality = 92;
// Different made-up 1-megapixel photos for the command-line tool's folder.
// 120: enough that the last pictures, which leave some workers idle, weigh
// little beside the run.
constexpr int toolphotos = 120;

std::vector<photogroup> madephotos(const fs::path& folder)
{
    std::vector<photogroup> groups;
    for (const scene& s : standardscenes()) {
        const std::string path = (folder / (s.name + ".jpg")).string();
        cv::imwrite(path, drawscene(s), {cv::IMWRITE_JPEG_QUALITY, photoquality});
        groups.push_back({s.name, {path}});
    }
    return groups;
}

std::string maketoolfolder(const fs::path& folder)
{
    const fs::path tool = folder / "tool";
    fs::create_directories(tool);
    const scene onemegapixel = standardscenes()[1];
    for (int i = 0; i < toolphotos; ++i)
        cv::imwrite((tool / ("photo" + std::to_string(i) + ".jpg")).string(),
                    drawscene(onemegapixel, static_cast<unsigned>(i) + 1), {cv::IMWRITE_JPEG_QUALITY, photoquality});
    return tool.string();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc > 2) {
        std::fprintf(stderr, "usage: platebench [benchmark options] [FOLDER]\n");
        return 2;
    }
    const testhelpers::tempfolder work;
    std::vector<photogroup> groups = madephotos(work.path());
    if (argc == 2) {
        std::vector<photogroup> found = folderphotos(argv[1]);
        if (found.empty()) {
            std::fprintf(stderr, "platebench: no photos in %s\n", argv[1]);
            return 1;
        }
        groups.insert(groups.end(), found.begin(), found.end());
    }
    const std::string toolfolder = maketoolfolder(work.path());

    registerenginebenchmarks(groups, work.path());
    registerstagebenchmarks(groups, work.path());
    registertoolbenchmarks(toolfolder, work.path());
    benchmark::RunSpecifiedBenchmarks();
    printsummary();
    benchmark::Shutdown();
    return 0;
}

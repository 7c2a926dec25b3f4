/*
 * Splits each engine's run into its stages and times them one by one, and times variant 3's
 * network alone on two backends. The per-engine functions call the stages in order and pass the
 * data from one to the next, with a stopwatch lap after each stage. timestages repeats them over a
 * photo group, adds up the laps and records each stage as a multiple of the photo's reading time.
 * The lap numbers must match the stage names in stagedengines, since both index the same sums.
 */
#include "bench/measure.h"

#include "common/enginecommon.h"
#include "platefindv1/stages.h"
#include "platefindv2/stages.h"
#include "platefindv3/stages.h"

#include <opencv2/core/utility.hpp>

#include <functional>

namespace platebench {
namespace {

// The seed variant 1's refinement draws from: the reference's frozen clock,
// 2026-01-01 00:00:00 UTC.
constexpr unsigned refinementseed = 1767225600u;

// Adds the time since the last lap to the stage's sum.
class stopwatch {
public:
    // The clock starts at construction. The sums are held by reference, so they must outlive the
    // watch and have an element for each stage it is given.
    explicit stopwatch(std::vector<double>& sums) : sums_(sums), last_(clock::now()) {}
    // Charges the stage with the time since the previous lap, so laps at 5 and 8 ms add 5 ms to
    // the first stage and 3 ms to the second. Work placed between two laps counts for the later
    // one.
    void lap(std::size_t stage)
    {
        // One reading ends this stage and starts the next, so no time falls between them.
        const clock::time_point now = clock::now();
        sums_[stage] += seconds(last_, now);
        last_ = now;
    }

private:
    std::vector<double>& sums_;
    clock::time_point last_;
};

struct found {
    std::size_t candidates = 0;  // examined
    std::size_t crops = 0;       // cut out and written
};

// The run function must make one lap for each name, numbered from 0 in the same order. A missing
// lap would leave a stage at zero and move its time into the next one.
struct stagedengine {
    const char* name;
    std::vector<const char*> stages;  // the first one reads the photo
    // One photo's run, stage by stage.
    std::function<found(const std::string& path, const std::string& out, stopwatch& watch)> run;
};

// A crop with the number of its file.
struct numberedcrop {
    // The candidate's index, so numbers have gaps where refinement gave nothing. The member names
    // are those writecrops expects.
    std::size_t number;
    cv::Mat crop;
};

// Writes each plate's crop as the engine's getlicplate names it.
template <typename Plate>
void writecrops(const std::vector<Plate>& plates, const std::string& out, const char* prefix)
{
    for (const Plate& p : plates)
        platefind::writecrop(platefind::cropfilename(out, prefix, p.number), p.crop);
}

// Each stage handles all candidates before the next begins, so that one lap covers it.
found v1stages(const std::string& path, const std::string& out, stopwatch& watch)
{
    const cv::Mat source = platefind::readpicture(path);
    watch.lap(0);
    const std::vector<cv::RotatedRect> candidates = platefindv1::findcandidates(source);
    watch.lap(1);
    std::vector<std::pair<std::size_t, cv::RotatedRect>> refined;
    // The index is kept beside the rectangle: if candidate 1 is refused, candidates 0 and 2 still
    // give crops 0 and 2.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (const auto r = platefindv1::refinecandidate(source, candidates[i], refinementseed))
            refined.emplace_back(i, *r);
    watch.lap(2);
    std::vector<numberedcrop> crops;
    for (const auto& [index, rectangle] : refined)
        crops.push_back({index, platefindv1::cropplate(source, rectangle)});
    watch.lap(3);
    writecrops(crops, out, platefindv1::fileprefix);
    watch.lap(4);
    return {candidates.size(), crops.size()};
}

found v2stages(const std::string& path, const std::string& out, stopwatch& watch)
{
    const cv::Mat source = platefind::readpicture(path);
    watch.lap(0);
    const cv::Mat scaled = platefindv2::scalepicture(source);
    // The search runs on the scaled picture but the crops are cut from the source, so extractcrops
    // needs the factor between the two, one for each axis.
    const float sx = platefindv2::scalefactor(source.cols, scaled.cols);
    const float sy = platefindv2::scalefactor(source.rows, scaled.rows);
    watch.lap(1);
    platefindv2::edgecandidates search = platefindv2::findedgecandidates(scaled);
    // Counted before the filter, which works on this same list in place; afterwards the number
    // examined would be lost.
    const std::size_t examined = search.candidates.size();
    watch.lap(2);
    platefindv2::filterbyarea(search.candidates, search.edgemask.rows, search.edgemask.cols);
    platefindv2::rankcandidates(search.candidates, scaled);
    watch.lap(3);
    const std::vector<platefindv2::crop> crops = platefindv2::extractcrops(search.candidates, source, sx, sy);
    watch.lap(4);
    const std::vector<platefind::plate> plates = platefindv2::binarisecrops(crops);
    watch.lap(5);
    writecrops(plates, out, platefindv2::fileprefix);
    watch.lap(6);
    return {examined, plates.size()};
}

found v3stages(const std::string& path, const std::string& out, stopwatch& watch)
{
    const cv::Mat photo = platefind::readpicture(path);
    watch.lap(0);
    const double scale = platefindv3::networkscale(photo.size());
    const cv::Mat blob = platefindv3::makeblob(platefindv3::scalephoto(photo, scale));
    watch.lap(1);
    // Fetched within the runnetwork stage, so any time this takes counts there. The same network
    // serves the second look further down.
    platefindv3::platenetwork& network = platefindv3::embeddednetwork();
    const cv::Mat output = platefindv3::runnetwork(network, blob);
    watch.lap(2);
    const std::vector<platefindv3::scoredbox> peaks = platefindv3::findpeaks(output);
    // Peaks are first brought to photo coordinates with the scale used for the blob, then overlaps
    // are removed. All of this is the "decode" stage.
    const std::vector<platefindv3::scoredbox> kept =
        platefindv3::suppressoverlaps(platefindv3::tophoto(peaks, scale, photo.size()));
    watch.lap(3);
    // Read from the inside out: the small plates are looked at again in the full photo, boxes are
    // then kept by platescore, and overlaps are removed once more because the boxes may have
    // changed. The second removal counts in this stage too.
    const std::vector<platefindv3::scoredbox> refined = platefindv3::suppressoverlaps(platefindv3::keepplates(
        platefindv3::refinesmallplates(network, photo, kept, scale), platefindv3::platescore));
    watch.lap(4);
    const std::vector<platefind::plate> plates = platefindv3::cutcrops(refined, photo);
    watch.lap(5);
    writecrops(plates, out, platefindv3::fileprefix);
    watch.lap(6);
    return {peaks.size(), plates.size()};
}

// Each engine's stages in the order of its findplates, then the writing of
// getlicplate.
const stagedengine stagedengines[] = {
    {"v1", {"read", "findcandidates", "refinecandidate", "cropplate", "write"}, v1stages},
    {"v2", {"read", "scalepicture", "findedgecandidates", "filter+rank", "extractcrops", "binarisecrops", "write"},
     v2stages},
    {"v3", {"read", "scalephoto+makeblob", "runnetwork", "decode", "refinesmallplates+keepplates", "cutcrops", "write"},
     v3stages},
};

// The sums run over all iterations and photos, while the counts of candidates and crops are those
// of one pass over the group.
void timestages(benchmark::State& state, const stagedengine& e, const photogroup& group, int threads,
                const std::string& out)
{
    cv::setNumThreads(threads);
    std::vector<double> sums(e.stages.size(), 0.0);
    found total;
    for (auto _ : state) {
        // Reset in each iteration; otherwise the counts would grow with the number of iterations.
        total = {};
        for (const std::string& path : group.paths) {
            clearfolder(out);
            // Made after the folder is emptied, so that the deleting does not count as reading.
            stopwatch watch(sums);
            const found one = e.run(path, out, watch);
            total.candidates += one.candidates;
            total.crops += one.crops;
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["candidates"] = static_cast<double>(total.candidates);
    state.counters["crops"] = static_cast<double>(total.crops);
    const std::string table = std::string("stages ") + e.name + ", x read";
    const std::string row = group.name + (threads == 1 ? "" : ", " + std::to_string(threads) + " threads");
    record(table, row, "candidates", static_cast<double>(total.candidates));
    record(table, row, "crops", static_cast<double>(total.crops));
    for (std::size_t s = 0; s < e.stages.size(); ++s) {
        // The average for the whole group, not for one photo: 0.6 s over 20 iterations gives 30
        // ms.
        state.counters[std::string(e.stages[s]) + "_ms"] = sums[s] * 1e3 / iterations;
        // Reading is the unit of the table, so its own ratio of 1 is left out. Sums of 0.2 s for
        // reading and 0.5 s for a stage record 2.5; the iteration count cancels out.
        if (s > 0)
            record(table, row, e.stages[s], sums[s] / sums[0]);
    }
}

// Variant 3's network pass alone, single-threaded, on OpenCV's DNN module
// and on oneDNN one after the other in every iteration, so that the load of
// a shared machine hits both alike. The time does not depend on the blob's
// values.
void timenetwork(benchmark::State& state, cv::Size size)
{
    cv::setNumThreads(1);
    // A network of its own, apart from the one that v3stages uses.
    platefindv3::platenetwork fast = platefindv3::readnetwork(platefindv3::embeddedmodel());
    // The same model with the second member null; this is the one reported as OpenCV DNN.
    platefindv3::platenetwork opencv{fast.model, nullptr};
    // Height comes before width here, the reverse of cv::Size: 640 x 384 becomes {1, 3, 384, 640}.
    const int shape[] = {1, 3, size.height, size.width};
    cv::Mat blob(4, shape, CV_32F);
    cv::RNG(1).fill(blob, cv::RNG::UNIFORM, 0.0f, 1.0f);
    // the first pass of each builds or allocates for the size
    platefindv3::runnetwork(opencv, blob);
    platefindv3::runnetwork(fast, blob);
    double opencvseconds = 0.0, fastseconds = 0.0;
    for (auto _ : state) {
        const clock::time_point start = clock::now();
        benchmark::DoNotOptimize(platefindv3::runnetwork(opencv, blob));
        // Ends the first pass and starts the second. The benchmark's own time covers both passes,
        // so only the counters tell them apart.
        const clock::time_point middle = clock::now();
        benchmark::DoNotOptimize(platefindv3::runnetwork(fast, blob));
        const clock::time_point end = clock::now();
        opencvseconds += seconds(start, middle);
        fastseconds += seconds(middle, end);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["opencv_ms"] = opencvseconds * 1e3 / iterations;
    state.counters["onednn_ms"] = fastseconds * 1e3 / iterations;
    const std::string row = std::to_string(size.width) + " x " + std::to_string(size.height);
    record("network v3 alone, ms", row, "OpenCV DNN", opencvseconds * 1e3 / iterations);
    record("network v3 alone, ms", row, "oneDNN", fastseconds * 1e3 / iterations);
    // Above 1 when oneDNN is faster: 30 ms against 12 ms gives 2.5.
    record("network v3 alone, ms", row, "speed-up", opencvseconds / fastseconds);
}

}  // namespace

void registerstagebenchmarks(const std::vector<photogroup>& groups, const std::string& work)
{
    // the search's blobs of photos of 5 : 3, 4 : 3 and 1 : 1, and the second look's patch
    const cv::Size blobs[] = {{640, 384}, {640, 480}, {640, 640}, {platefindv3::patchside, platefindv3::patchside}};
    // The network benchmarks need no photos, so they are registered once per blob size and not per
    // group.
    for (const cv::Size size : blobs) {
        const std::string name = "network/v3/" + std::to_string(size.width) + "x" + std::to_string(size.height);
        benchmark::RegisterBenchmark(name.c_str(), [size](benchmark::State& state) { timenetwork(state, size); })
            ->Unit(benchmark::kMillisecond);
    }
    // The engine may be captured by reference because stagedengines lasts as long as the program;
    // the group is copied. Without manual time, the reported time also includes emptying the
    // folder, which the stage counters leave out.
    for (const photogroup& group : groups)
        for (const stagedengine& e : stagedengines)
            for (int threads : threadsettings())
                registerforgroup("stages", e.name, group, threads, work,
                                 [=, &e](benchmark::State& state, const std::string& out) {
                                     timestages(state, e, group, threads, out);
                                 });
}

}  // namespace platebench

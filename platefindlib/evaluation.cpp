/*
 * Scores a batch's runs against hand-made boxes and texts. readtruth gathers the labelled plates
 * by picture name, evaluate compares each engine's crops with them by overlap and adds up plain
 * counts, and scoretable and jsonscores turn the counts into shares only when printing. Finding
 * and reading are scored apart: a plate counts as found by overlap alone, and its text is then
 * judged on the crop that overlaps it most. Pictures without truth stay out of the scores and are
 * merely counted.
 */
#include "platefindlib/evaluation.h"

#include "platefindlib/formatted.h"
#include "platefindlib/json.h"
#include "platefindlib/texts.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace platefind {
namespace {

// A crop finds a plate when their outlines overlap at least this much
// (intersection over union), the usual bar of object detection.
constexpr double foundoverlap = 0.5;

// An empty whole gives 0 instead of a division by zero, so an engine without crops or plates still
// prints a number.
double share(std::size_t part, std::size_t whole)
{
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

std::string absolutefolder(const fs::path& file)
{
    std::error_code ignored;
    // The folders of truth files and pictures are compared as strings, so both must come through
    // here. Normalising is purely lexical: "a/../b/1.jpg" and "b/1.jpg" give the same folder, but
    // symbolic links are not resolved.
    return fs::absolute(file, ignored).lexically_normal().parent_path().string();
}

// "NAME.jpg x y width height TEXT", tab-separated; the text may be missing.
void readtruthfile(const fs::path& file, truthset& truth)
{
    std::ifstream in(file);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    std::string line;
    // Blank lines are skipped but still counted, so the number in an error message is the line's
    // place in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // getline leaves the CR of a CR LF ending in place. It would become part of the text, or
        // of the height when the text is missing.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::string name, x, y, width, height, text;
        // A field that the line lacks leaves its string empty; for a number, stoi then throws and
        // the line is rejected.
        std::getline(fields, name, '\t');
        std::getline(fields, x, '\t');
        std::getline(fields, y, '\t');
        std::getline(fields, width, '\t');
        std::getline(fields, height, '\t');
        std::getline(fields, text, '\t');
        cv::Rect box;
        // How many characters stoi took from each field. It stops quietly at the first character
        // that is no digit, so "12px" yields 12 with 2 used of 4, and the comparison of the sizes
        // rejects it.
        std::size_t used[4] = {};
        try {
            box = cv::Rect(std::stoi(x, &used[0]), std::stoi(y, &used[1]), std::stoi(width, &used[2]),
                           std::stoi(height, &used[3]));
        } catch (const std::exception&) {
            // An empty x also has size 0 and would match this, but box was not assigned when stoi
            // threw, and its width of 0 rejects the line.
            used[0] = 0;
        }
        if (name.empty() || used[0] != x.size() || used[1] != y.size() || used[2] != width.size() ||
            used[3] != height.size() || box.width <= 0 || box.height <= 0)
            throw std::runtime_error(file.string() + ":" + std::to_string(number) +
                                     ": not NAME.jpg, x, y, width, height and text separated by tabs");
        // Pictures of the same name in different folders share this entry but keep separate lists,
        // which truthfor tells apart by folder.
        std::vector<truthfile>& files = truth[name];
        const std::string folder = absolutefolder(file);
        if (files.empty() || files.back().folder != folder)
            files.push_back({folder, {}});
        files.back().plates.push_back({box, text});
    }
}

// The plates of a picture, or null when no truth file names it (or several
// name it and none lies beside the picture).
const std::vector<truthplate>* truthfor(const truthset& truth, const std::string& picture)
{
    // Truth is looked up by file name first and the folder decides between lists. If /a and /b
    // both label 1.jpg, /a/1.jpg gets the list from /a and /c/1.jpg gets null; were /a the only
    // one, /c/1.jpg would use its list. The pointer returned leads into truth, which must outlive
    // it.
    const auto named = truth.find(fs::path(picture).filename().string());
    if (named == truth.end())
        return nullptr;
    const std::string folder = absolutefolder(picture);
    for (const truthfile& file : named->second)
        if (file.folder == folder)
            return &file.plates;
    return named->second.size() == 1 ? &named->second.front().plates : nullptr;
}

// Intersection over union of a crop's position and a plate's box, as polygons.
double overlap(const plateposition& position, const cv::Rect& box)
{
    const std::array<cv::Point2f, 4> crop = platecorners(position);
    const std::array<cv::Point2f, 4> truth = platecorners(box);
    std::vector<cv::Point2f> common;
    // Polygons rather than rectangles, because a crop's region may be turned. Two upright 100 x 40
    // outlines shifted by 25 along their length share 3000 of a joined 5000, which is 0.6 and
    // enough; shifted by 50 they share 2000 of 6000, a third, and do not match. The last argument
    // makes an outline lying inside the other count as well.
    const double intersection = cv::intersectConvexConvex(crop, truth, common, true);
    const double joined = cv::contourArea(crop) + cv::contourArea(truth) - intersection;
    return joined > 0.0 ? intersection / joined : 0.0;
}

// The crop that overlaps the box most, if enough to find it; else null.
const plate* bestcrop(const std::vector<plate>& crops, const cv::Rect& box)
{
    const plate* best = nullptr;
    // Starting at the bar and comparing with >= accepts an overlap of exactly 0.5, as evaluate
    // does, so a plate counted as found also has a best crop. Of equal overlaps the later crop
    // wins.
    double most = foundoverlap;
    for (const plate& p : crops) {
        const double shared = overlap(p.position, box);
        if (shared >= most) {
            best = &p;
            most = shared;
        }
    }
    return best;
}

// A found plate's text against the truth; a crop not read reads as nothing.
void scorereading(score& s, const plate& crop, const std::string& truth)
{
    // Both sides go through comparabletext, so differences that it levels out do not count as
    // errors.
    const std::string wanted = comparabletext(truth);
    const std::string text = crop.reading ? comparabletext(crop.reading->text) : "";
    ++s.withtext;
    s.readexactly += text == wanted ? 1 : 0;
    if (crop.reading && std::any_of(crop.reading->alternatives.begin(), crop.reading->alternatives.end(),
                                    [&](const platealternative& a) { return comparabletext(a.text) == wanted; }))
        ++s.readwithin;
    // A crop without a reading has an empty text, so it adds the truth's whole length as errors.
    // Surplus letters count too: reading ABCDE for AB adds 3 errors over 2 letters, so the error
    // rate can exceed 100%.
    s.wrongletters += editdistance(text, wanted);
    s.letters += wanted.size();
}

// The reading's figures, O and 0 counted as one character.
std::string jsonreadscores(const score& s)
{
    // Starts with a comma because jsonscores appends it inside an object that is still open.
    return ",\"foundwithtext\":" + std::to_string(s.withtext) + ",\"readexactly\":" + std::to_string(s.readexactly) +
           ",\"readexactlyshare\":" + jsonnumber(share(s.readexactly, s.withtext)) +
           ",\"readwithin\":" + std::to_string(s.readwithin) +
           ",\"readwithinshare\":" + jsonnumber(share(s.readwithin, s.withtext)) +
           ",\"charactererrorrate\":" + jsonnumber(share(s.wrongletters, s.letters)) +
           ",\"unmatchedtexts\":" + std::to_string(s.unmatchedtexts) +
           ",\"unmatchedtextsperpicture\":" + jsonnumber(share(s.unmatchedtexts, s.pictures));
}

}  // namespace

truthset readtruth(const std::string& path)
{
    truthset truth;
    std::error_code error;
    // With an error code the test returns false instead of throwing, also for a path that does not
    // exist. A path that is no folder is read as a truth file whatever its extension; the .txt
    // test applies to files found in a folder.
    if (!fs::is_directory(path, error)) {
        if (!fs::exists(path, error))
            throw std::runtime_error("cannot read the ground truth " + path + ": No such file or directory");
        readtruthfile(path, truth);
        return truth;
    }
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error))
        if (it->path().extension() == ".txt" && it->is_regular_file())
            readtruthfile(it->path(), truth);
    // The loop also ends when the walk fails, so without this check a partly read tree would pass
    // for the whole truth.
    if (error)
        throw std::runtime_error("cannot read the ground truth under " + path + ": " + error.message());
    return truth;
}

evaluation evaluate(const truthset& truth, const std::vector<std::string>& pictures,
                    const std::vector<picturerun>& runs, const std::vector<const engine*>& engines, bool read)
{
    evaluation scores;
    scores.read = read;
    // Counted once per picture, outside the loop over the engines, since the truth does not depend
    // on the engine.
    for (const std::string& picture : pictures)
        scores.withouttruth += truthfor(truth, picture) ? 0 : 1;
    for (std::size_t k = 0; k < engines.size(); ++k) {
        score s;
        s.engine = engines[k]->name;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const std::vector<truthplate>* plates = truthfor(truth, pictures[i]);
            if (!plates)
                continue;
            // Runs are matched by position alone: runs must have an entry for each picture, and
            // its runs must be in the order of engines. No index is checked.
            const enginerun& run = runs[i].runs[k];
            ++s.pictures;
            // Counted whatever the run's outcome, so an engine that fails on a picture loses
            // recall for the plates there.
            s.plates += plates->size();
            s.crops += run.plates.size();
            // Runs that failed or could not read the picture are left out, as their times would
            // distort the median.
            if (run.result == outcome::found)
                s.milliseconds.push_back(run.milliseconds);
            // One flag per labelled plate, so two crops on the same plate make it found once, and
            // neither counts as unmatched. A crop is tested against all the plates and may find
            // several.
            std::vector<bool> found(plates->size(), false);
            for (const plate& p : run.plates) {
                bool matched = false;
                for (std::size_t t = 0; t < plates->size(); ++t)
                    if (overlap(p.position, (*plates)[t].box) >= foundoverlap)
                        matched = found[t] = true;
                s.unmatched += matched ? 0 : 1;
                s.unmatchedtexts += !matched && p.reading && !p.reading->text.empty() ? 1 : 0;
            }
            s.found += static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
            // Goes by plate, not by crop, so a plate with several crops has its text scored once.
            // Plates labelled without a text are skipped here but still count as plates and as
            // found.
            for (const truthplate& t : *plates)
                if (const plate* crop = bestcrop(run.plates, t.box); crop && !t.text.empty())
                    scorereading(s, *crop, t.text);
        }
        scores.engines.push_back(s);
    }
    return scores;
}

std::string scoretable(const evaluation& scores)
{
    // The reading's columns stand before the time, which stays last.
    std::string table = formatted("%-6s  %8s  %6s  %6s  %8s  %9s  %10s", "engine", "pictures", "plates", "found",
                                  "recall", "crops/pic", "no plate");
    if (scores.read)
        table += formatted("  %6s  %8s  %7s  %6s  %9s", "read", "of found", "in alts", "CER", "texts/pic");
    table += formatted("  %9s\n", "median ms");
    for (const score& s : scores.engines) {
        // An engine without a run that completed has no median time.
        const std::optional<double> time = median(s.milliseconds);
        // The widths must stay in step with the header's: %7.1f and the percent sign together fill
        // the 8 characters of %8s above.
        table += formatted("%-6s  %8zu  %6zu  %6zu  %7.1f%%  %9.2f  %9.1f%%", s.engine.c_str(), s.pictures, s.plates,
                           s.found, 100.0 * share(s.found, s.plates), share(s.crops, s.pictures),
                           100.0 * share(s.unmatched, s.crops));
        if (scores.read)
            table += formatted("  %6zu  %7.1f%%  %6.1f%%  %5.1f%%  %9.2f", s.readexactly,
                               100.0 * share(s.readexactly, s.withtext), 100.0 * share(s.readwithin, s.withtext),
                               100.0 * share(s.wrongletters, s.letters), share(s.unmatchedtexts, s.pictures));
        // The inner string lives until the whole statement ends, so the pointer from c_str() is
        // still valid while the outer call formats it.
        table += formatted("  %9s\n", time ? formatted("%.0f", *time).c_str() : "-");
    }
    if (scores.read)
        table += "read: plates found whose crop reads as their text, in alts: their text among the crop's\n"
                 "alternatives, CER: character error rate (edit distance over the text's length), all with O\n"
                 "and 0 as one character and over the plates found that have a text; texts/pic: crops that\n"
                 "match no plate but carry a text, per picture\n";
    return table + formatted("pictures without ground truth: %zu\n", scores.withouttruth);
}

std::string jsonscores(const evaluation& scores)
{
    std::string engines;
    for (const score& s : scores.engines) {
        const std::optional<double> time = median(s.milliseconds);
        // An engine without a completed run gets null for its median, which a consumer can tell
        // from a time of 0. The reading's fields are absent, not zero, when no texts were read.
        engines += std::string(engines.empty() ? "" : ",") + "{\"engine\":" + jsonstring(s.engine) +
                   ",\"pictures\":" + std::to_string(s.pictures) + ",\"plates\":" + std::to_string(s.plates) +
                   ",\"found\":" + std::to_string(s.found) + ",\"recall\":" + jsonnumber(share(s.found, s.plates)) +
                   ",\"crops\":" + std::to_string(s.crops) +
                   ",\"cropsperpicture\":" + jsonnumber(share(s.crops, s.pictures)) +
                   ",\"unmatched\":" + std::to_string(s.unmatched) +
                   ",\"unmatchedshare\":" + jsonnumber(share(s.unmatched, s.crops)) +
                   ",\"medianms\":" + (time ? jsonnumber(*time) : "null") + (scores.read ? jsonreadscores(s) : "") +
                   "}";
    }
    return "{\"evaluation\":[" + engines + "],\"pictureswithouttruth\":" + std::to_string(scores.withouttruth) +
           "}\n";
}

// Takes its values by copy, so sorting leaves the score's own list in the order of the pictures.
std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // For 9, 1, 4 the sorted middle is index 1, giving 4; for 1, 4, 6, 9 it is index 2, giving the
    // mean of 4 and 6, which is 5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace platefind

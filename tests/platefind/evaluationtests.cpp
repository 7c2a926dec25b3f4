// Evaluation against ground truth on a small made-up set whose figures are
// known: which plates count as found, crops that match no plate, times.
#include "tests/platefind/programrun.h"

#include "platefindlib/engines.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace platefindtests {
namespace {

using testhelpers::drawnplate;
using testhelpers::tempfolder;

// One made-up picture and what the evaluation must make of it. The flag `found` speaks for variant
// 1 alone; for the other variants expectedfigures works out the matches from the truth boxes.
struct truthpicture {
    const char* name;
    drawnplate plate;
    std::vector<cv::Rect> truth;  // empty: no truth file
    bool found;                   // by variant 1's crop at the plate
    const char* why;
};

// Plates 160 x 36 at (320, 260): upright box (240, 242, 160, 36).
const truthpicture set[] = {
    {"exact", {{320, 260}, {160, 36}, 0.0f}, {{240, 242, 160, 36}, {20, 20, 100, 24}}, true,
     "the plate's own box, and a second plate that is not there"},
    {"near", {{320, 260}, {160, 36}, 0.0f}, {{280, 242, 160, 36}}, true, "shifted by a quarter: IoU 0.6"},
    {"far", {{320, 260}, {160, 36}, 0.0f}, {{304, 242, 160, 36}}, false, "shifted by 0.4: IoU 0.43"},
    {"slight", {{320, 260}, {160, 36}, 5.0f}, {{239, 235, 163, 50}}, true,
     "turned 5 degrees, truth its upright box: IoU 0.71 as polygons"},
    {"tilted", {{320, 260}, {160, 36}, 20.0f}, {{239, 216, 163, 89}}, false,
     "turned 20 degrees, truth its upright box: IoU 0.40 as polygons (an upright box around the crop would match)"},
    {"untruthful", {{320, 260}, {160, 36}, 0.0f}, {}, false, "no truth: left out"},
};

// The name inside the line, not only the truth file's name, ties the box to a picture. The plate's
// text is the same everywhere, as no check here rests on it.
std::string truthline(const std::string& picture, const cv::Rect& box)
{
    return picture + "\t" + std::to_string(box.x) + "\t" + std::to_string(box.y) + "\t" + std::to_string(box.width) +
           "\t" + std::to_string(box.height) + "\tAB123CD\n";
}

// The pictures in cars/, their truth files in `truthfolder`.
std::vector<std::string> writeset(const tempfolder& here, const std::string& truthfolder)
{
    fs::create_directories(here.file("cars"));
    // The truth folder may be cars itself; create_directories accepts a folder that is already
    // there.
    fs::create_directories(here.file(truthfolder));
    std::vector<std::string> pictures;
    for (const truthpicture& p : set) {
        const std::string picture = std::string(p.name) + ".png";
        testhelpers::writepicture(here.file("cars/" + picture), testhelpers::drawcar({640, 480}, {p.plate}));
        // Names relative to the temporary folder, which the runs get as their working folder.
        pictures.push_back("cars/" + picture);
        std::string lines;
        for (const cv::Rect& box : p.truth)
            lines += truthline(picture, box);
        // A picture without boxes gets no file at all, not an empty one, which makes it a picture
        // without ground truth.
        if (!p.truth.empty())
            testhelpers::writebytes(here.file(truthfolder + "/" + p.name + ".txt"), lines);
    }
    return pictures;
}

// The engine's place in the library's table, which is the order of each
// picture's JSON lines.
std::size_t enginenumber(const std::string& engine)
{
    // The difference means something only while findengine points into the very vector that
    // engines() returns, so pass only names that are in the table.
    return static_cast<std::size_t>(platefind::findengine(engine) - platefind::engines().data());
}

// Takes a copy, since sorting would otherwise reorder the caller's times. There must be at least
// one value; an even count gives the mean of the two middle ones.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

double iou(const cv::Rect& a, const cv::Rect& b)
{
    // Boxes that do not meet share an area of 0 and give 0. For "near", shifted by 40 of 160, the
    // common area is 120 x 36 = 4320 and the union 5760 + 5760 - 4320 = 7200, so 0.6. For "far",
    // shifted by 64, it is 3456 / 8064, about 0.43, below the 0.5 that a match needs.
    const double common = (a & b).area();
    return common / (a.area() + b.area() - common);
}

// The figures of one engine, from the JSON lines of the pictures with truth:
// variant 1 by the known outcome of its one crop per picture, variants 2 and
// 3 by intersecting their upright boxes with the truth here.
struct figures {
    // `found` counts true plates and `unmatched` counts crops, so the two need not add up to
    // `crops`: several crops may lie on one plate.
    std::size_t pictures = 0, plates = 0, found = 0, crops = 0, unmatched = 0;
    std::vector<double> times;
};

// `runs` must hold one object for each engine and picture, pictures in the order of the set, with
// the closing evaluation object already taken off.
figures expectedfigures(const std::vector<flatobject>& runs, const std::string& engine)
{
    figures f;
    for (std::size_t i = 0; i < std::size(set); ++i) {
        const truthpicture& p = set[i];
        // The picture is left out of the figures but its runs are still in the list, so i goes on
        // counting it.
        if (p.truth.empty())
            continue;
        // Runs are grouped by picture and ordered by engine within each: with three engines,
        // picture 1 and engine 1 are at 3 * 1 + 1 = 4.
        const flatobject& run = runs[platefind::engines().size() * i + enginenumber(engine)];
        SCOPED_TRACE(p.why);
        EXPECT_EQ(run.at("engine"), engine);
        ++f.pictures;
        f.plates += p.truth.size();
        f.times.push_back(number(run, "ms"));
        // Variant 1's crops can be turned, and their upright boxes would match where the polygons
        // do not, as in "tilted". Its outcome therefore comes from the set, not from iou.
        if (engine == "v1") {
            // Set up so: variant 1 finds each drawn plate, and nothing else.
            EXPECT_EQ(run.count("crops.0.number"), 1u);
            // Exactly one crop per picture is what lets the lines below add one to `crops` and one
            // to either `found` or `unmatched`.
            EXPECT_EQ(run.count("crops.1.number"), 0u);
            // Measured against the plate as drawn, not the truth box, which some pictures shift on
            // purpose.
            EXPECT_NEAR(number(run, "crops.0.centre.0"), p.plate.centre.x, 3.0);
            EXPECT_NEAR(number(run, "crops.0.centre.1"), p.plate.centre.y, 3.0);
            ++f.crops;
            f.found += p.found ? 1 : 0;
            f.unmatched += p.found ? 0 : 1;
            continue;
        }
        // One flag for each true plate, so that two crops on the same plate count it as found
        // once, while neither crop is unmatched.
        std::vector<bool> found(p.truth.size(), false);
        for (std::size_t k = 0; run.count("crops." + std::to_string(k) + ".x"); ++k) {
            const std::string crop = "crops." + std::to_string(k);
            const cv::Rect box(static_cast<int>(number(run, crop + ".x")), static_cast<int>(number(run, crop + ".y")),
                               static_cast<int>(number(run, crop + ".width")),
                               static_cast<int>(number(run, crop + ".height")));
            // The loop over the truth does not stop at the first match: one crop may mark several
            // plates, yet it is counted once as a crop.
            bool matched = false;
            for (std::size_t t = 0; t < p.truth.size(); ++t)
                if (iou(box, p.truth[t]) >= 0.5)
                    matched = found[t] = true;
            ++f.crops;
            f.unmatched += matched ? 0 : 1;
        }
        f.found += static_cast<std::size_t>(std::count(found.begin(), found.end(), true));
    }
    return f;
}

double share(std::size_t part, std::size_t whole)
{
    // A whole of 0 gives 0 instead of a division by zero, as for an engine without crops.
    return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// `e` is the engine's place among the engines of the run. It equals the place in the library's
// table only because the JSON run leaves out -e and so takes them all.
void checkscores(const flatobject& scores, std::size_t e, const figures& f)
{
    const std::string at = "evaluation." + std::to_string(e) + ".";
    EXPECT_EQ(number(scores, at + "pictures"), f.pictures);
    EXPECT_EQ(number(scores, at + "plates"), f.plates);
    EXPECT_EQ(number(scores, at + "found"), f.found);
    EXPECT_DOUBLE_EQ(number(scores, at + "recall"), share(f.found, f.plates));
    EXPECT_EQ(number(scores, at + "crops"), f.crops);
    EXPECT_DOUBLE_EQ(number(scores, at + "cropsperpicture"), share(f.crops, f.pictures));
    EXPECT_EQ(number(scores, at + "unmatched"), f.unmatched);
    EXPECT_DOUBLE_EQ(number(scores, at + "unmatchedshare"), share(f.unmatched, f.crops));
    // The times were read back from text, so the medians may differ by a millionth of their size;
    // the small constant keeps the tolerance above zero for a median of 0.
    EXPECT_NEAR(number(scores, at + "medianms"), median(f.times), 1e-6 * median(f.times) + 1e-9);
}

TEST(platefindtruth, figuresofamadeupset)
{
    // Truth in a folder of its own, or beside the pictures with a decoy of
    // the same name in a subfolder: the file beside the picture wins.
    for (const std::string truthfolder : {"truth", "cars"}) {
        SCOPED_TRACE(truthfolder);
        // A fresh folder for each round, so that the truth of one round cannot serve the other.
        const tempfolder here;
        std::vector<std::string> arguments{"--json", "-o", "out", "--truth", truthfolder};
        const std::vector<std::string> pictures = writeset(here, truthfolder);
        arguments.insert(arguments.end(), pictures.begin(), pictures.end());
        // Were the decoy taken for "exact", that picture would have one plate instead of two and
        // variant 1's crop would miss it, so the counts would no longer agree.
        if (truthfolder == "cars") {
            fs::create_directories(here.file("cars/decoy"));
            testhelpers::writebytes(here.file("cars/decoy/exact.txt"), truthline("exact.png", {0, 0, 50, 50}));
        }
        const auto run =
            runplatefind(arguments, {here.path(), frozenclock(), false, ""});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<flatobject> objects = parsejsonlines(run.out);
        const std::vector<platefind::engine>& engines = platefind::engines();
        // One object for each engine and picture, the untruthful one included, and the evaluation
        // as the last.
        ASSERT_EQ(objects.size(), engines.size() * std::size(set) + 1);
        // A copy, since pop_back destroys the element that back() refers to.
        const flatobject scores = objects.back();
        objects.pop_back();
        for (std::size_t e = 0; e < engines.size(); ++e)
            EXPECT_EQ(scores.at("evaluation." + std::to_string(e) + ".engine"), engines[e].name);

        EXPECT_EQ(number(scores, "pictureswithouttruth"), 1) << "the untruthful picture";

        const figures v1 = expectedfigures(objects, "v1");
        // "exact" has two true plates and the other four pictures one each. Variant 1 finds those
        // of "exact", "near" and "slight", 3 of 6, which is the 50.0% looked for below.
        EXPECT_EQ(v1.plates, 6u);
        EXPECT_EQ(v1.found, 3u);
        checkscores(scores, enginenumber("v1"), v1);
        checkscores(scores, enginenumber("v2"), expectedfigures(objects, "v2"));
        checkscores(scores, enginenumber("v3"), expectedfigures(objects, "v3"));

        // The table for people goes to standard error next to JSON.
        EXPECT_NE(run.err.find("recall"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("50.0%"), std::string::npos) << run.err;
    }
}

TEST(platefindtruth, thetableonstandardoutput)
{
    const tempfolder here;
    std::vector<std::string> arguments{"-e", "v1", "--no-read", "-o", "out", "--truth", "truth"};
    const std::vector<std::string> pictures = writeset(here, "truth");
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    const auto run = runplatefind(arguments, {here.path(), frozenclock(), false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    // Without --json the table belongs to standard output, and nothing may be left on standard
    // error.
    EXPECT_EQ(run.err, "");
    const std::size_t header = run.out.find("engine  pictures  plates   found    recall  crops/pic    no plate  median ms\n");
    ASSERT_NE(header, std::string::npos) << run.out;
    // The row ends in the median time, which differs from run to run, so only its beginning is
    // compared; the text after its newline is compared whole.
    const std::string row = run.out.substr(run.out.find('\n', header) + 1);
    // 5 pictures, 6 plates, 3 found, 1.00 crops per picture, 2 of 5 crops on no plate.
    EXPECT_EQ(row.rfind("v1             5       6       3     50.0%       1.00       40.0%  ", 0), 0u) << row;
    EXPECT_EQ(row.substr(row.find('\n') + 1), "pictures without ground truth: 1\n");
}

// Pictures that no truth file names, or whose file names another picture
// (NAME.png for NAME.jpg), are counted; an engine without a run that
// completed has no median time.
TEST(platefindtruth, picturesoutsidethetrutharecounted)
{
    const tempfolder here;
    for (const char* name : {"named.png", "other.png", "none.png"})
        testhelpers::writepicture(here.file(name), testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
    // Has a truth file but cannot be decoded: it still counts as a picture with one plate, and
    // makes the exit status 1.
    testhelpers::writebytes(here.file("broken.png"), "no picture");
    // The drawn plate's own box: 200 x 44 around (320, 300) begins at (220, 278).
    testhelpers::writebytes(here.file("named.txt"), truthline("named.png", {220, 278, 200, 44}));
    // The file has the picture's name but its line speaks of other.jpg, so other.png counts as
    // without truth, together with none.png.
    testhelpers::writebytes(here.file("other.txt"), truthline("other.jpg", {220, 278, 200, 44}));
    testhelpers::writebytes(here.file("broken.txt"), truthline("broken.png", {220, 278, 200, 44}));
    const std::vector<std::string> pictures{"named.png", "other.png", "none.png", "broken.png"};

    std::vector<std::string> arguments{"-e", "v2", "-o", "out", "--truth", "."};
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    const auto text = runplatefind(arguments, {here.path(), {}, false, ""});
    EXPECT_EQ(text.status, 1);
    const std::size_t header = text.out.find("engine  pictures");
    ASSERT_NE(header, std::string::npos) << text.out;
    const std::string table = text.out.substr(header);
    EXPECT_NE(table.find("\npictures without ground truth: 2\n"), std::string::npos) << table;

    arguments.insert(arguments.begin(), "--json");
    const auto json = runplatefind(arguments, {here.path(), {}, false, ""});
    const std::vector<flatobject> objects = parsejsonlines(json.out);
    // With one engine there is one object per picture, the broken one included, and then the
    // evaluation.
    ASSERT_EQ(objects.size(), pictures.size() + 1);
    EXPECT_EQ(number(objects.back(), "pictureswithouttruth"), 2);
    // The pictures are named.png and broken.png. Index 0 is v2 here, as the only engine of the
    // run.
    EXPECT_EQ(number(objects.back(), "evaluation.0.pictures"), 2);
    EXPECT_EQ(number(objects.back(), "evaluation.0.plates"), 2);

    // The broken picture alone: no run of v2 completed.
    const auto broken = runplatefind({"-e", "v2", "--no-read", "-o", "out", "--truth", ".", "--json", "broken.png"},
                                     {here.path(), {}, false, ""});
    EXPECT_EQ(broken.status, 1);
    // Without a completed run there is no time to take a median of: JSON says null, the table a
    // dash.
    EXPECT_EQ(parsejsonlines(broken.out).back().at("evaluation.0.medianms"), "null");
    // The newline in the search finds the row at the start of a line, and the + 1 drops it again.
    const std::string row = broken.err.substr(broken.err.find("\nv2 ") + 1);
    EXPECT_EQ(row.substr(0, row.find('\n')),
              "v2             1       1       0      0.0%       0.00        0.0%          -") << broken.err;
}

TEST(platefindtruth, badtruthisnamedbeforeanythingisdone)
{
    struct row {
        std::string truth;
        std::string file;  // written to truth/a.txt
        std::string message;
    };
    const row rows[] = {
        {"nowhere", "", "platefind: cannot read the ground truth nowhere: No such file or directory\n"},
        {"truth", "a.png\t1\t2\t30\t10\tAB\na.png 1 2 30 10 AB\n",
         "platefind: truth/a.txt:2: not NAME.jpg, x, y, width, height and text separated by tabs\n"},
        {"truth", "a.png\t1\t2\t30x\t10\tAB\n",
         "platefind: truth/a.txt:1: not NAME.jpg, x, y, width, height and text separated by tabs\n"},
        {"truth", "a.png\t1\t2\t0\t10\tAB\n",
         "platefind: truth/a.txt:1: not NAME.jpg, x, y, width, height and text separated by tabs\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        const tempfolder here;
        testhelpers::writepicture(here.file("a.png"), testhelpers::drawcar({320, 240}, {}));
        fs::create_directories(here.file("truth"));
        // The first row has no file to write, as its truth folder is missing anyway.
        if (!r.file.empty())
            testhelpers::writebytes(here.file("truth/a.txt"), r.file);
        const auto run = runplatefind({"-o", "out", "--truth", r.truth, "a.png"}, {here.path(), {}, false, ""});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, r.message);
        EXPECT_EQ(run.out, "");
        // No output folder either: the truth is read and refused before the first picture leaves a
        // trace.
        EXPECT_FALSE(fs::exists(here.file("out")));
    }
}

}  // namespace
}  // namespace platefindtests

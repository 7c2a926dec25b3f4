// What platefind finds and writes: positions in the JSON lines, the crop
// files against getlicplate's, the same results with one worker or several,
// the overview picture.
#include "tests/platefind/programrun.h"

#include "platefindlib/engines.h"

#include "tests/common/testhelpers.h"
#include "tests/robustness/badpictures.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace platefindtests {
namespace {

using testhelpers::drawnplate;
using testhelpers::tempfolder;

std::string writecar(const std::string& path, const std::vector<drawnplate>& plates, unsigned texture = 1)
{
    testhelpers::writepicture(path, testhelpers::drawcar({640, 480}, plates, texture));
    return path;
}

std::size_t cropcount(const flatobject& object)
{
    std::size_t count = 0;
    while (object.count("crops." + std::to_string(count) + ".number"))
        ++count;
    return count;
}

cv::Point2f point(const flatobject& object, const std::string& key)
{
    return {static_cast<float>(number(object, key + ".0")), static_cast<float>(number(object, key + ".1"))};
}

// A synthetic plate at a known place is reported there: variant 1 as a
// rotated rectangle with its corners, variant 2 as an upright box around it.
TEST(platefindjson, cropslietheplatewasdrawn)
{
    const drawnplate rows[] = {
        {{320, 300}, {200, 44}, 0.0f},
        {{300, 260}, {180, 40}, 6.0f},
    };
    for (const drawnplate& plate : rows) {
        SCOPED_TRACE(plate.angle);
        const tempfolder here;
        writecar(here.file("car.png"), {plate});
        // Frozen, so that variant 1's random numbers are the same in every run.
        const auto run =
            runplatefind({"--json", "-o", "out", "car.png"}, {here.path(), frozenclock(), false, ""});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<flatobject> objects = parsejsonlines(run.out);
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_EQ(objects[2].at("engine"), "v3");
        const std::vector<cv::Point2f> drawn = testhelpers::platecorners(plate);

        const flatobject& v1 = objects[0];
        EXPECT_EQ(v1.at("engine"), "v1");
        EXPECT_EQ(v1.at("picture"), "car.png");
        EXPECT_EQ(v1.at("folder"), "out/car");
        EXPECT_EQ(v1.at("result"), "1");
        EXPECT_GE(number(v1, "ms"), 0.0);
        std::size_t atplate = 0;
        for (std::size_t k = 0; k < cropcount(v1); ++k) {
            const std::string crop = "crops." + std::to_string(k);
            const std::string file = "out/car/licplate_v1_" + v1.at(crop + ".number") + ".jpg";
            EXPECT_EQ(v1.at(crop + ".file"), file);
            EXPECT_EQ(v1.at(crop + ".written"), "true");
            EXPECT_TRUE(fs::exists(here.file(file))) << file;
            const cv::RotatedRect reported(point(v1, crop + ".centre"),
                                           cv::Size2f(point(v1, crop + ".size")), static_cast<float>(number(v1, crop + ".angle")));
            EXPECT_GE(reported.angle, -90.0f);
            EXPECT_LT(reported.angle, 0.0f);
            // The corners are those of the rectangle reported.
            cv::Point2f corners[4];
            reported.points(corners);
            for (int c = 0; c < 4; ++c)
                EXPECT_LT(cv::norm(point(v1, crop + ".corners." + std::to_string(c)) - corners[c]), 1e-3);
            if (cv::norm(reported.center - plate.centre) > 3.0)
                continue;
            ++atplate;
            EXPECT_NEAR(std::max(reported.size.width, reported.size.height), plate.size.width, 6.0);
            EXPECT_NEAR(std::min(reported.size.width, reported.size.height), plate.size.height, 4.0);
            for (const cv::Point2f& corner : drawn) {
                double nearest = 1e9;
                for (const cv::Point2f& found : corners)
                    nearest = std::min(nearest, cv::norm(found - corner));
                EXPECT_LT(nearest, 4.0) << "drawn corner " << corner;
            }
        }
        EXPECT_EQ(atplate, 1u) << "one v1 crop at the plate";

        const flatobject& v2 = objects[1];
        EXPECT_EQ(v2.at("engine"), "v2");
        EXPECT_EQ(v2.at("result"), "1");
        ASSERT_GE(cropcount(v2), 1u);
        EXPECT_EQ(v2.at("crops.0.number"), "0");
        EXPECT_EQ(v2.at("crops.0.file"), "out/car/licplate_v2_0.jpg");
        const cv::Rect box(static_cast<int>(number(v2, "crops.0.x")), static_cast<int>(number(v2, "crops.0.y")),
                           static_cast<int>(number(v2, "crops.0.width")), static_cast<int>(number(v2, "crops.0.height")));
        const cv::Rect around = cv::boundingRect(drawn);
        EXPECT_EQ(box & around, around) << box << " holds the plate";
        EXPECT_LT(box.area(), 2 * around.area()) << box << " and little else";
        // The file holds the crop of exactly that box.
        EXPECT_EQ(cv::imread(here.file("out/car/licplate_v2_0.jpg"), cv::IMREAD_UNCHANGED).size(), box.size());
    }
}

// Variant 3's crops: the drawn plate's alone, an upright box in the picture
// with its score, the file holding the cut-out of exactly that box.
TEST(platefindjson, variantthreesboxesandscores)
{
    const tempfolder here;
    const cv::Mat car = testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}});
    testhelpers::writepicture(here.file("car.png"), car);
    const auto run = runplatefind({"--json", "-e", "v3", "-o", "out", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<flatobject> objects = parsejsonlines(run.out);
    ASSERT_EQ(objects.size(), 1u);
    const flatobject& v3 = objects[0];
    EXPECT_EQ(v3.at("engine"), "v3");
    EXPECT_EQ(v3.at("result"), "1");
    EXPECT_EQ(cropcount(v3), 1u);
    std::vector<std::string> files;
    for (std::size_t k = 0; k < cropcount(v3); ++k) {
        SCOPED_TRACE(k);
        const std::string crop = "crops." + std::to_string(k);
        EXPECT_EQ(v3.at(crop + ".number"), std::to_string(k));
        const std::string file = "out/car/licplate_v3_" + std::to_string(k) + ".jpg";
        EXPECT_EQ(v3.at(crop + ".file"), file);
        EXPECT_EQ(v3.at(crop + ".written"), "true");
        files.push_back("licplate_v3_" + std::to_string(k) + ".jpg");
        const double score = number(v3, crop + ".score");
        EXPECT_GT(score, 0.0);
        EXPECT_LE(score, 1.0);
        if (k > 0) {
            EXPECT_LE(score, number(v3, "crops." + std::to_string(k - 1) + ".score"));
        }
        const cv::Rect box(static_cast<int>(number(v3, crop + ".x")), static_cast<int>(number(v3, crop + ".y")),
                           static_cast<int>(number(v3, crop + ".width")), static_cast<int>(number(v3, crop + ".height")));
        ASSERT_EQ(box & cv::Rect({0, 0}, car.size()), box);
        ASSERT_FALSE(box.empty());
        const cv::Mat written = cv::imread(here.file(file));
        ASSERT_EQ(written.size(), box.size());
        // The colour cut-out, up to the JPEG encoding.
        EXPECT_LT(cv::norm(written, car(box), cv::NORM_L1) / static_cast<double>(box.area() * 3), 6.0);
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(testhelpers::listfolder(here.file("out/car")), files);
    // The other engines' crops carry no score.
    const auto others = runplatefind({"--json", "-e", "v1", "-e", "v2", "-o", "others", "car.png"},
                                     {here.path(), frozenclock(), false, ""});
    for (const flatobject& object : parsejsonlines(others.out)) {
        SCOPED_TRACE(object.at("engine"));
        ASSERT_GE(cropcount(object), 1u);
        EXPECT_EQ(object.count("crops.0.score"), 0u);
    }
}

// The files are getlicplate's: variants 2 and 3 at any time, variant 1 under
// the same clock second as getlicplate (its random numbers are seeded from it).
TEST(platefindcrops, thesamefilesasgetlicplate)
{
    const tempfolder here;
    const std::string picture =
        writecar(here.file("car.png"), {{{200, 150}, {160, 36}, 0.0f}, {{430, 330}, {180, 40}, 4.0f}}, 7);

    const tempfolder v2folder;
    ASSERT_EQ(testhelpers::loadengine(testhelpers::builtfile("libplatefindv2.so"))(picture.c_str(),
                                                                                   v2folder.prefix().c_str()),
              1);
    const auto v2 = runplatefind({"-e", "v2", "-o", "v2", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(v2.status, 0) << v2.err;
    EXPECT_FALSE(testhelpers::folderbytes(v2folder.path()).empty());
    EXPECT_EQ(testhelpers::folderbytes(here.file("v2/car")), testhelpers::folderbytes(v2folder.path()));

    const tempfolder v3folder;
    ASSERT_EQ(testhelpers::loadengine(testhelpers::builtfile("libplatefindv3.so"))(picture.c_str(),
                                                                                   v3folder.prefix().c_str()),
              1);
    const auto v3 = runplatefind({"-e", "v3", "-o", "v3", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(v3.status, 0) << v3.err;
    EXPECT_EQ(testhelpers::folderbytes(here.file("v3/car")), testhelpers::folderbytes(v3folder.path()));

    const auto getlicplate = testhelpers::loadengine(testhelpers::builtfile("libplatefindv1.so"));
    const tempfolder v1folder;
    ASSERT_EQ(getlicplate(picture.c_str(), v1folder.prefix().c_str()), 1);
    const auto v1 = runplatefind({"-e", "v1", "-o", "v1", "car.png"},
                                 {here.path(), frozenclock(), false, ""});
    EXPECT_EQ(v1.status, 0) << v1.err;
    EXPECT_FALSE(testhelpers::folderbytes(v1folder.path()).empty());
    EXPECT_EQ(testhelpers::folderbytes(here.file("v1/car")), testhelpers::folderbytes(v1folder.path()));
}

// One worker or four: the same lines in the same order and the same files.
// The clock is frozen so that variant 1 draws alike in both runs.
TEST(platefindworkers, oneorfourgivethesameresults)
{
    const tempfolder here;
    std::vector<std::string> arguments{"--json", "-j", "1", "-o", "one"};
    const std::vector<std::vector<drawnplate>> cars = {
        {{{320, 300}, {200, 44}, 0.0f}},
        {{{200, 150}, {160, 36}, 0.0f}, {{430, 330}, {180, 40}, 4.0f}},
        {},
        {{{320, 240}, {220, 50}, -5.0f}},
        {{{150, 400}, {140, 32}, 2.0f}},
        {{{460, 120}, {170, 38}, 0.0f}, {{180, 360}, {150, 34}, -3.0f}},
        {{{320, 300}, {120, 28}, 8.0f}},
    };
    for (std::size_t i = 0; i < cars.size(); ++i)
        arguments.push_back(writecar(here.file("car" + std::to_string(i) + ".png"), cars[i], static_cast<unsigned>(i)));
    const auto clock = frozenclock();
    const auto one = runplatefind(arguments, {here.path(), clock, false, ""});
    arguments[2] = "4";
    arguments[4] = "four";
    const auto four = runplatefind(arguments, {here.path(), clock, false, ""});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, 0) << four.err;

    std::vector<flatobject> fromone = parsejsonlines(one.out), fromfour = parsejsonlines(four.out);
    ASSERT_EQ(fromone.size(), 3 * cars.size());
    ASSERT_EQ(fromfour.size(), fromone.size());
    std::size_t crops = 0;
    for (std::size_t k = 0; k < fromone.size(); ++k) {
        SCOPED_TRACE(fromone[k].at("picture") + " " + fromone[k].at("engine"));
        crops += cropcount(fromone[k]);
        fromone[k].erase("ms");
        fromfour[k].erase("ms");
        // Paths differ in the output folder only.
        for (auto& [key, value] : fromfour[k])
            if (value.rfind("four/", 0) == 0)
                value = "one/" + value.substr(5);
        EXPECT_EQ(fromone[k], fromfour[k]);
    }
    EXPECT_GT(crops, cars.size()) << "pictures with plates found, for a comparison that means something";
    for (std::size_t i = 0; i < cars.size(); ++i) {
        const std::string name = "car" + std::to_string(i);
        EXPECT_EQ(testhelpers::folderbytes(here.file("one/" + name)), testhelpers::folderbytes(here.file("four/" + name))) << name;
    }
}

// The middle of an upright region's lower edge in the overview, where no
// label of its own is drawn, or nothing when it lies outside.
std::optional<cv::Vec3b> loweredgemiddle(const cv::Mat& overview, const flatobject& object, const std::string& crop)
{
    const cv::Point at(cvRound(number(object, crop + ".x") + number(object, crop + ".width") / 2.0),
                       cvRound(number(object, crop + ".y") + number(object, crop + ".height")));
    if (!cv::Rect({0, 0}, overview.size()).contains(at))
        return std::nullopt;
    return overview.at<cv::Vec3b>(at);
}

// The overview shows each crop's region in its engine's colour on the photo.
TEST(platefindoverview, drawseachcropsregioninitsenginescolour)
{
    const tempfolder here;
    const cv::Mat car = testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}});
    testhelpers::writepicture(here.file("car.png"), car);
    const auto run = runplatefind({"--json", "--overview", "-e", "v1", "-e", "v2", "-o", "out", "car.png"},
                                  {here.path(), frozenclock(), false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    const cv::Mat overview = cv::imread(here.file("out/car/overview.jpg"));
    ASSERT_EQ(overview.size(), car.size());

    const platefind::engine* engines[] = {platefind::findengine("v1"), platefind::findengine("v2")};
    const std::vector<flatobject> objects = parsejsonlines(run.out);
    ASSERT_EQ(objects.size(), 2u);
    for (std::size_t e = 0; e < 2; ++e) {
        SCOPED_TRACE(engines[e]->name);
        const flatobject& object = objects[e];
        ASSERT_GE(cropcount(object), 1u);
        for (std::size_t k = 0; k < cropcount(object); ++k) {
            const std::string crop = "crops." + std::to_string(k);
            std::vector<cv::Point2f> corners;
            if (e == 0) {
                for (int c = 0; c < 4; ++c)
                    corners.push_back(point(object, crop + ".corners." + std::to_string(c)));
            } else {
                const float x = static_cast<float>(number(object, crop + ".x"));
                const float y = static_cast<float>(number(object, crop + ".y"));
                const float w = static_cast<float>(number(object, crop + ".width"));
                const float h = static_cast<float>(number(object, crop + ".height"));
                corners = {{x, y + h}, {x, y}, {x + w, y}, {x + w, y + h}};
            }
            // The middle of the region's lower edge (no label is drawn there).
            const cv::Point2f middle = (corners[0] + corners[3]) * 0.5f;
            const cv::Point at(cvRound(middle.x), cvRound(middle.y));
            if (!cv::Rect({0, 0}, car.size()).contains(at))
                continue;
            EXPECT_LT(cv::norm(cv::Vec3d(overview.at<cv::Vec3b>(at)) - cv::Vec3d(engines[e]->colour[0], engines[e]->colour[1], engines[e]->colour[2])), 60.0)
                << "at " << at << ": " << overview.at<cv::Vec3b>(at) << ", the photo " << car.at<cv::Vec3b>(at);
        }
    }
    // Far from every crop the photo is as it was (up to the JPEG encoding).
    const cv::Point away(600, 440);
    EXPECT_LT(cv::norm(cv::Vec3d(overview.at<cv::Vec3b>(away)) - cv::Vec3d(car.at<cv::Vec3b>(away))), 20.0);

    // Variant 3 in green. Its crops may be many and close together, where a
    // label may lie over another crop's outline: the last crop is looked at.
    const auto three = runplatefind({"--json", "--overview", "-e", "v3", "-o", "three", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(three.status, 0) << three.err;
    const std::vector<flatobject> v3 = parsejsonlines(three.out);
    ASSERT_EQ(v3.size(), 1u);
    ASSERT_GE(cropcount(v3[0]), 1u);
    const std::optional<cv::Vec3b> green = loweredgemiddle(cv::imread(here.file("three/car/overview.jpg")), v3[0],
                                                           "crops." + std::to_string(cropcount(v3[0]) - 1));
    if (green) {
        const cv::Scalar& colour = platefind::findengine("v3")->colour;
        EXPECT_LT(cv::norm(cv::Vec3d(*green) - cv::Vec3d(colour[0], colour[1], colour[2])), 60.0) << *green;
    }

    // Without --overview there is none.
    const auto plain = runplatefind({"-o", "plain", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(fs::exists(here.file("plain/car/overview.jpg")));
}

// Each engine's text line ends with its crops' texts in the JSON lines'
// order, "-" for one read as no plate; the JSON lines carry each text with
// its confidence and alternatives, the first being the text. --no-read
// adds nothing to either.
TEST(platefindtext, linesendwiththecropstexts)
{
    const tempfolder here;
    writecar(here.file("car.png"), {{{320, 300}, {200, 44}, 0.0f}});
    const runsettings at{here.path(), {}, false, ""};
    const auto json = runplatefind({"--json", "-e", "v2", "-o", "out", "car.png"}, at);
    const auto text = runplatefind({"-e", "v2", "-o", "out", "car.png"}, at);
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<flatobject> objects = parsejsonlines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_GE(cropcount(objects[0]), 1u);
    std::string texts;
    for (std::size_t k = 0; k < cropcount(objects[0]); ++k) {
        const std::string crop = "crops." + std::to_string(k);
        const std::string t = objects[0].at(crop + ".text");
        texts += " " + (t.empty() ? std::string("-") : t);
        EXPECT_EQ(objects[0].at(crop + ".alternatives.0.text"), t);
        EXPECT_EQ(objects[0].at(crop + ".alternatives.0.confidence"), objects[0].at(crop + ".confidence"));
    }
    const std::string line = text.out.substr(0, text.out.find('\n'));
    EXPECT_EQ(line.rfind("car.png  v2  ", 0), 0u) << line;
    const std::string ending = " ms " + texts;
    ASSERT_GE(line.size(), ending.size());
    EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << line;

    const auto unread = runplatefind({"--no-read", "-e", "v2", "-o", "out", "car.png"}, at);
    const auto unreadjson = runplatefind({"--no-read", "--json", "-e", "v2", "-o", "out", "car.png"}, at);
    const std::string plain = unread.out.substr(0, unread.out.find('\n'));
    EXPECT_EQ(plain.substr(plain.size() - 3), " ms") << plain;
    const std::vector<flatobject> unreadobjects = parsejsonlines(unreadjson.out);
    ASSERT_EQ(unreadobjects.size(), 1u);
    EXPECT_EQ(cropcount(unreadobjects[0]), cropcount(objects[0]));
    for (const auto& [key, value] : unreadobjects[0]) {
        EXPECT_EQ(key.find(".text"), std::string::npos) << key;
        EXPECT_EQ(key.find(".confidence"), std::string::npos) << key;
        EXPECT_EQ(key.find(".alternatives"), std::string::npos) << key;
    }
}

// Crops of an earlier run are not taken for this run's, and the hidden files
// that a run killed while writing left go too; other files stay.
// A photo cut short is processed on what decodes, with its plate, and a
// warning on standard error (once, whatever the engines) and in its JSON
// lines; a photo too large fails with its size. Both pass the worker
// processes.
TEST(platefindpictures, adamagedphotowarnsandonetoolargesaysitssize)
{
    const tempfolder here;
    const std::string jpeg = robustness::encode(".jpg", testhelpers::drawcar({640, 480}, {{{320, 110}, {150, 32}, 0.0f}}));
    testhelpers::writebytes(here.file("cut.jpg"), jpeg.substr(0, jpeg.size() * 3 / 5));
    testhelpers::writebytes(here.file("big.jpg"), robustness::claimingjpeg(17000, 16000));
    const std::string warning = "the picture is damaged: Premature end of JPEG file";

    const auto text = runplatefind({"-e", "v2", "-e", "v3", "-o", "out", "cut.jpg"}, {here.path(), {}, false, ""});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "platefind: cut.jpg: warning: " + warning + "\n");
    EXPECT_NE(text.out.find("cut.jpg  v2  1 crop  "), std::string::npos) << text.out;

    const auto json = runplatefind({"--json", "-e", "v2", "-o", "out", "cut.jpg", "big.jpg"}, {here.path(), {}, false, ""});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "platefind: cut.jpg: warning: " + warning +
                            "\nplatefind: big.jpg: too large: 17000 x 16000 pixels, at most 2^28\n");
    const std::vector<flatobject> objects = parsejsonlines(json.out);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].at("result"), "1");
    EXPECT_EQ(objects[0].at("warning"), warning);
    EXPECT_EQ(cropcount(objects[0]), 1u);
    EXPECT_EQ(objects[1].at("error"), "too large: 17000 x 16000 pixels, at most 2^28");
    EXPECT_EQ(objects[1].count("warning"), 0u);
}

TEST(platefindcrops, earliercropsofthechosenenginesgo)
{
    const tempfolder here;
    writecar(here.file("car.png"), {{{320, 300}, {200, 44}, 0.0f}});
    fs::create_directories(here.file("out/car"));
    for (const char* name : {"licplate_v1_17.jpg", "licplate_v2_17.jpg", "notes.txt", ".licplate_v1_0.jpg.4242.0",
                             ".licplate_v2_0.jpg.4242.1", ".overview.jpg.4242.2", ".notes"})
        testhelpers::writebytes(here.file(std::string("out/car/") + name), "earlier");

    const auto run = runplatefind({"-e", "v2", "-o", "out", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testhelpers::listfolder(here.file("out/car")),
              (std::vector<std::string>{".licplate_v1_0.jpg.4242.0", ".notes", "licplate_v1_17.jpg",
                                        "licplate_v2_0.jpg", "notes.txt"}));

    // The picture is no longer one: no crop of any engine stays.
    testhelpers::writebytes(here.file("car.png"), "no picture now");
    const auto broken = runplatefind({"-o", "out", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(testhelpers::listfolder(here.file("out/car")), (std::vector<std::string>{".notes", "notes.txt"}));
}

// The crops an engine's JSON line lists, by number, each with what the
// thresholds look at.
struct listedcrop {
    std::string number;
    std::optional<double> score;
    std::optional<std::string> text;
    double confidence = 0.0;
};

std::vector<listedcrop> listedcrops(const flatobject& object)
{
    std::vector<listedcrop> crops;
    for (std::size_t k = 0; k < cropcount(object); ++k) {
        const std::string crop = "crops." + std::to_string(k);
        listedcrop c{object.at(crop + ".number"), std::nullopt, std::nullopt, 0.0};
        if (object.count(crop + ".score"))
            c.score = number(object, crop + ".score");
        if (object.count(crop + ".text")) {
            c.text = object.at(crop + ".text");
            c.confidence = number(object, crop + ".confidence");
        }
        crops.push_back(c);
    }
    return crops;
}

// --min-score leaves out variant 3's crops scoring below it and none of the
// engines without scores; --min-confidence the crops read less surely than
// it, read as no plate or not read. What is left out is neither listed nor
// written; the rest is as without the threshold.
TEST(platefindthresholds, leaveoutthecropsbelowthem)
{
    const tempfolder here;
    writecar(here.file("car.png"), {{{200, 150}, {160, 36}, 0.0f}, {{430, 330}, {180, 40}, 4.0f}}, 7);
    const runsettings at{here.path(), frozenclock(), false, ""};
    const auto all = runplatefind({"--json", "-o", "all", "car.png"}, at);
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<flatobject> everything = parsejsonlines(all.out);
    ASSERT_EQ(everything.size(), 3u);

    // Thresholds between the crops' own values, so that each keeps some and
    // leaves out some: variant 3's best score, and a confidence that some
    // texts miss.
    ASSERT_GE(cropcount(everything[2]), 1u);
    const std::string bestscore = everything[2].at("crops.0.score");
    struct row {
        std::vector<std::string> option;
        bool (*keeps)(const listedcrop& crop, double threshold);
        double threshold;
    };
    const row rows[] = {
        {{"--min-score", bestscore},
         [](const listedcrop& c, double s) { return !c.score || *c.score >= s; }, std::stod(bestscore)},
        {{"--min-confidence", "0.9"},
         [](const listedcrop& c, double t) { return c.text && !c.text->empty() && c.confidence >= t; }, 0.9},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.option.front());
        std::vector<std::string> arguments{"--json", "-o", "kept", "car.png"};
        arguments.insert(arguments.end(), r.option.begin(), r.option.end());
        const auto kept = runplatefind(arguments, at);
        EXPECT_EQ(kept.status, 0) << kept.err;
        const std::vector<flatobject> objects = parsejsonlines(kept.out);
        ASSERT_EQ(objects.size(), everything.size());
        std::size_t leftout = 0;
        std::vector<std::string> files;
        for (std::size_t e = 0; e < objects.size(); ++e) {
            SCOPED_TRACE(objects[e].at("engine"));
            std::vector<std::string> expected, listed;
            for (const listedcrop& c : listedcrops(everything[e]))
                (r.keeps(c, r.threshold) ? expected : listed).push_back(c.number);
            leftout += listed.size();
            listed.clear();
            for (const listedcrop& c : listedcrops(objects[e])) {
                listed.push_back(c.number);
                files.push_back("licplate_" + objects[e].at("engine") + "_" + c.number + ".jpg");
            }
            EXPECT_EQ(listed, expected);
        }
        EXPECT_GT(leftout, 0u) << "a threshold that leaves out nothing tells nothing";
        std::sort(files.begin(), files.end());
        EXPECT_EQ(testhelpers::listfolder(here.file("kept/car")), files);
    }
}

// --no-crops: the same plates, but no file of them, no "file" or "written"
// in the JSON lines, and without --overview no folder either.
TEST(platefindnocrops, writesnocropfiles)
{
    const tempfolder here;
    writecar(here.file("car.png"), {{{320, 300}, {200, 44}, 0.0f}});
    const runsettings at{here.path(), frozenclock(), false, ""};
    const auto with = runplatefind({"--json", "-o", "with", "car.png"}, at);
    const auto without = runplatefind({"--json", "--no-crops", "-o", "without", "car.png"}, at);
    const auto overview = runplatefind({"--json", "--no-crops", "--overview", "-o", "overview", "car.png"}, at);
    for (const auto* run : {&with, &without, &overview})
        EXPECT_EQ(run->status, 0) << run->err;
    std::vector<flatobject> expected = parsejsonlines(with.out), plain = parsejsonlines(without.out),
                            drawn = parsejsonlines(overview.out);
    ASSERT_EQ(expected.size(), 3u);
    for (flatobject& object : expected) {
        ASSERT_GE(cropcount(object), 1u);
        for (auto it = object.begin(); it != object.end();) {
            const bool gone = it->first == "folder" || it->first == "ms" ||
                              it->first.find(".file") != std::string::npos ||
                              it->first.find(".written") != std::string::npos;
            it = gone ? object.erase(it) : std::next(it);
        }
    }
    for (flatobject& object : plain)
        object.erase("ms");
    EXPECT_EQ(plain, expected);
    EXPECT_FALSE(fs::exists(here.file("without")));
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0].at("folder"), "overview/car");
    EXPECT_EQ(drawn[0].count("crops.0.file"), 0u);
    EXPECT_EQ(testhelpers::listfolder(here.file("overview/car")), std::vector<std::string>{"overview.jpg"});
}

// --csv: a header row, then one row per crop with what the JSON lines say of
// it, quoted as RFC 4180 wants where a field holds a comma or a quote, each
// row ended by CR LF.
TEST(platefindcsv, onerowpercrop)
{
    const tempfolder here;
    const std::string name = "a,\"b\".png";
    writecar(here.file(name), {{{200, 150}, {160, 36}, 0.0f}, {{430, 330}, {180, 40}, 4.0f}}, 7);
    const runsettings at{here.path(), frozenclock(), false, ""};
    const auto json = runplatefind({"--json", "-o", "out", name}, at);
    const auto csv = runplatefind({"--csv", "-o", "out", name}, at);
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.err, "");
    const std::vector<std::vector<std::string>> rows = parsecsv(csv.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"picture", "engine", "number", "file", "x", "y", "width", "height",
                                                 "score", "text", "confidence"}));
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.out.begin(), csv.out.end(), '\n')), rows.size());
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.out.begin(), csv.out.end(), '\r')), rows.size())
        << "rows end with CR LF";
    EXPECT_NE(csv.out.find("\r\n\"a,\"\"b\"\".png\","), std::string::npos) << csv.out;

    std::vector<std::vector<std::string>> expected;
    for (const flatobject& object : parsejsonlines(json.out)) {
        for (std::size_t k = 0; k < cropcount(object); ++k) {
            const std::string crop = "crops." + std::to_string(k);
            const auto field = [&](const std::string& key) {
                return object.count(crop + "." + key) ? object.at(crop + "." + key) : std::string();
            };
            cv::Rect box;
            if (object.count(crop + ".corners.0.0")) {
                std::vector<cv::Point2f> corners;
                for (int c = 0; c < 4; ++c)
                    corners.push_back(point(object, crop + ".corners." + std::to_string(c)));
                box = cv::boundingRect(corners);
            } else {
                box = {static_cast<int>(number(object, crop + ".x")), static_cast<int>(number(object, crop + ".y")),
                       static_cast<int>(number(object, crop + ".width")),
                       static_cast<int>(number(object, crop + ".height"))};
            }
            expected.push_back({name, object.at("engine"), field("number"), field("file"), std::to_string(box.x),
                                std::to_string(box.y), std::to_string(box.width), std::to_string(box.height),
                                field("score"), field("text"), field("confidence")});
        }
    }
    ASSERT_GE(expected.size(), 3u);
    EXPECT_EQ(std::vector<std::vector<std::string>>(rows.begin() + 1, rows.end()), expected);
}

}  // namespace
}  // namespace platefindtests

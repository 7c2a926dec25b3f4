// The evaluation of the texts against ground truth, on made-up runs whose
// figures are known: the text of the crop that matches a plate best, O and 0
// as one character, the alternatives, the character error rate, and crops
// on no plate that carry a text; none of it when the runs did not read.
#include "platefindlib/evaluation.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>

namespace {

using platefind::outcome;
using platefind::plate;
using platefind::platereading;

plate crop(std::size_t number, const cv::Rect& box, std::optional<platereading> reading)
{
    return {number, box, std::nullopt, {}, "", false, std::move(reading)};
}

platereading read(const std::string& text, std::vector<std::string> alternatives = {})
{
    platereading r{text, 0.5f, {{text, 0.5f}}};
    for (const std::string& a : alternatives)
        r.alternatives.push_back({a, 0.25f});
    return r;
}

struct scored {
    std::string table, json;
};

scored evaluatemadeupset(bool readon)
{
    const testhelpers::tempfolder here;
    // a.png: three plates, the last without a text; b.png: one.
    testhelpers::writebytes(here.file("truth.txt"), "a.png\t100\t100\t200\t50\tAB1O3CD\n"
                                                     "a.png\t400\t100\t200\t50\tXY987\n"
                                                     "a.png\t100\t300\t200\t50\n"
                                                     "b.png\t100\t100\t200\t50\tKL555\n");
    const platefind::truthset truth = platefind::readtruth(here.file("truth.txt"));
    const platefind::engine* v3 = platefind::findengine("v3");
    const std::vector<std::string> pictures = {here.file("a.png"), here.file("b.png")};
    std::vector<platefind::picturerun> runs(2);
    runs[0].runs.push_back({v3, outcome::found, "", {}, 10.0});
    runs[0].runs[0].plates = {
        crop(0, {100, 100, 200, 50}, read("AB103CD", {"AB1O3CD"})),  // exact with O as 0
        crop(1, {105, 100, 200, 50}, read("ZZ")),                     // the same plate, overlapping less
        crop(2, {400, 100, 200, 50}, read("XY98", {"XY987"})),        // one letter short, right among the alternatives
        crop(3, {100, 300, 200, 50}, read("QQ")),                     // a plate without a text: not scored
        crop(4, {500, 400, 100, 30}, read("JUNK")),                   // on no plate, with a text
        crop(5, {0, 400, 100, 30}, read("")),                         // on no plate, read as none
    };
    runs[1].runs.push_back({v3, outcome::found, "", {}, 10.0});
    runs[1].runs[0].plates = {
        crop(0, {100, 100, 200, 50}, std::nullopt),  // found, not read: five letters wrong
        crop(1, {400, 300, 100, 30}, std::nullopt),  // on no plate, not read
    };
    const platefind::evaluation scores = platefind::evaluate(truth, pictures, runs, {v3}, readon);
    return {platefind::scoretable(scores), platefind::jsonscores(scores)};
}

// 3 plates found with a text: 1 read exactly, 2 within the alternatives, 6
// letters of 17 wrong; 3 crops of 8 on no plate, 1 of them with a text, on
// 2 pictures.
TEST(readingscores, figuresofamadeupset)
{
    const scored s = evaluatemadeupset(true);
    EXPECT_EQ(s.table,
              "engine  pictures  plates   found    recall  crops/pic    no plate    read  of found  in alts     CER  "
              "texts/pic  median ms\n"
              "v3             2       4       4    100.0%       4.00       37.5%       1     33.3%    66.7%   35.3%  "
              "     0.50         10\n"
              "read: plates found whose crop reads as their text, in alts: their text among the crop's\n"
              "alternatives, CER: character error rate (edit distance over the text's length), all with O\n"
              "and 0 as one character and over the plates found that have a text; texts/pic: crops that\n"
              "match no plate but carry a text, per picture\n"
              "pictures without ground truth: 0\n");
    EXPECT_NE(s.json.find(",\"medianms\":10,\"foundwithtext\":3,\"readexactly\":1,\"readexactlyshare\":0.33333"),
              std::string::npos)
        << s.json;
    EXPECT_NE(s.json.find(",\"readwithin\":2,\"readwithinshare\":0.6666"), std::string::npos) << s.json;
    EXPECT_NE(s.json.find(",\"charactererrorrate\":0.35294"), std::string::npos) << s.json;
    EXPECT_NE(s.json.find(",\"unmatchedtexts\":1,\"unmatchedtextsperpicture\":0.5}"), std::string::npos) << s.json;
}

TEST(readingscores, runsthatdidnotreadhavenone)
{
    const scored s = evaluatemadeupset(false);
    EXPECT_EQ(s.table,
              "engine  pictures  plates   found    recall  crops/pic    no plate  median ms\n"
              "v3             2       4       4    100.0%       4.00       37.5%         10\n"
              "pictures without ground truth: 0\n");
    EXPECT_EQ(s.json.find("read"), std::string::npos) << s.json;
}

}  // namespace

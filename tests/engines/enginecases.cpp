/*
 * Joins the library's engine table with per-engine test expectations, and checks what the engines
 * find against drawn plates or against another run. engines() builds the records, and the other
 * functions take one to learn which library to load, how much overlap to demand and whether crops
 * can be compared by content. An engine is reached either through its shared library or by looking
 * its name up in the library's table. The records and the loaded entry points are function-local
 * statics, made on first use and shared by later calls.
 */
#include "tests/engines/enginecases.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <map>
#include <mutex>
#include <set>

namespace enginecases {
namespace {

// The double makes the division a real one. Two 10 x 10 boxes shifted by 5 share 50, giving 50 /
// (100 + 100 - 50) = 0.33; boxes that do not meet give 0.
double intersectionoverunion(const cv::Rect& a, const cv::Rect& b)
{
    const double intersection = (a & b).area();
    return intersection / (a.area() + b.area() - intersection);
}

}  // namespace

const std::vector<engineundertest>& engines()
{
    // What the tests know of the engines beyond the library's table: how
    // closely each boxes a drawn plate, whose crop is its box's pixels, and
    // whose crops depend on the clock.
    static const std::map<std::string, double> leastoverlap = {{"v1", 0.9}, {"v2", 0.6}, {"v3", 0.75}};
    static const std::set<std::string> cropisbox = {"v3"}, clockseeded = {"v1"};
    static const std::vector<engineundertest> all = [] {
        std::vector<engineundertest> made;
        // at() throws for an engine without a row in leastoverlap, so a new engine needs one
        // there, while the two sets simply read as false for it.
        for (const platefind::engine& e : platefind::engines())
            made.push_back({e.name, std::string("libplatefind") + e.name + ".so", leastoverlap.at(e.name),
                            cropisbox.count(e.name) > 0, clockseeded.count(e.name) > 0});
        return made;
    }();
    return all;
}

std::ostream& operator<<(std::ostream& out, const engineundertest& e)
{
    return out << e.name;
}

std::string enginename(const testing::TestParamInfo<engineundertest>& tested)
{
    return tested.param.name;
}

const platefind::engine& libraryengine(const engineundertest& e)
{
    const platefind::engine* found = platefind::findengine(e.name);
    if (!found) {
        // ADD_FAILURE records the failure without leaving the function, so a valid reference must
        // still be returned; the table's first engine serves, which needs a table that is not
        // empty.
        ADD_FAILURE() << "platefindlib has no engine " << e.name;
        return platefind::engines().front();
    }
    return *found;
}

testhelpers::engineentry loaded(const engineundertest& e)
{
    static std::mutex loading;
    static std::map<std::string, testhelpers::engineentry> entries;
    // Held through the load as well as the lookup, so two threads asking for the same engine
    // cannot both load it.
    const std::lock_guard<std::mutex> locked(loading);
    auto found = entries.find(e.name);
    if (found == entries.end())
        found = entries.emplace(e.name, testhelpers::loadengine(testhelpers::builtfile(e.library))).first;
    return found->second;
}

int getlicplate(const engineundertest& e, const std::string& picture, const std::string& folder)
{
    const testhelpers::engineentry entry = loaded(e);
    return entry ? entry(picture.c_str(), folder.c_str()) : 0;
}

std::map<std::string, std::string> cropsummary(const std::string& folder, const engineundertest& e)
{
    std::map<std::string, std::string> summary = testhelpers::folderbytes(folder);
    if (!e.clockseeded)
        return summary;
    for (auto& [name, bytes] : summary) {
        // The map's keys stay, so file names are still compared; only the contents become text
        // such as "200 x 44".
        const cv::Mat crop = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_UNCHANGED);
        bytes = std::to_string(crop.cols) + " x " + std::to_string(crop.rows);
    }
    return summary;
}

void expectsameplates(const std::vector<platefind::plate>& found, const std::vector<platefind::plate>& expected,
                      const engineundertest& e)
{
    // Leaves this function on a mismatch, which keeps expected[k] below within range.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "plate " << k);
        const platefind::plate& a = found[k];
        const platefind::plate& b = expected[k];
        EXPECT_EQ(a.number, b.number);
        EXPECT_EQ(a.position.index(), b.position.index());
        const std::array<cv::Point2f, 4> corners = platefind::platecorners(a.position);
        const std::array<cv::Point2f, 4> expectedcorners = platefind::platecorners(b.position);
        for (std::size_t c = 0; c < corners.size(); ++c)
            EXPECT_EQ(corners[c], expectedcorners[c]) << "corner " << c;
        EXPECT_EQ(platefind::boundingbox(a.position), platefind::boundingbox(b.position));
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.crop.size(), b.crop.size());
        EXPECT_EQ(a.crop.type(), b.crop.type());
        // cv::norm throws on matrices of different size or type, so those mismatches are left to
        // the checks above. A maximum norm of 0 means that no channel of any pixel differs.
        if (!e.clockseeded && a.crop.size() == b.crop.size() && a.crop.type() == b.crop.type()) {
            EXPECT_EQ(cv::norm(a.crop, b.crop, cv::NORM_INF), 0.0);
        }
    }
}

void expectfound(const std::vector<platefind::plate>& found, const cv::Mat& photo,
                 const std::vector<testhelpers::drawnplate>& drawn, const engineundertest& e)
{
    // Shares the photo's pixels at first; a conversion changes the type and so allocates anew,
    // leaving the photo untouched.
    cv::Mat colour = photo;
    if (photo.channels() != 3)
        cv::cvtColor(photo, colour, photo.channels() == 1 ? cv::COLOR_GRAY2BGR : cv::COLOR_BGRA2BGR);
    for (const testhelpers::drawnplate& plate : drawn) {
        const cv::Rect drawnbox = cv::boundingRect(testhelpers::platecorners(plate));
        SCOPED_TRACE(testing::Message() << "the plate drawn at " << drawnbox);
        const platefind::plate* best = nullptr;
        double bestoverlap = 0.0;
        for (const platefind::plate& p : found) {
            const double overlap = intersectionoverunion(platefind::boundingbox(p.position), drawnbox);
            // Strictly greater than a start of 0, so best stays null when no plate touches the
            // drawn one, and the first of equals wins.
            if (overlap > bestoverlap) {
                best = &p;
                bestoverlap = overlap;
            }
        }
        EXPECT_GE(bestoverlap, e.leastoverlap) << "of " << found.size() << " plates";
        if (!best || !e.cropisbox)
            continue;
        // Clipped because colour(box) throws outside the picture: a box at x = -5 of width 60
        // becomes x = 0, width 55, and the crop must have that clipped size.
        const cv::Rect box = platefind::boundingbox(best->position) & cv::Rect(0, 0, colour.cols, colour.rows);
        EXPECT_EQ(best->crop.size(), box.size());
        EXPECT_EQ(best->crop.type(), colour.type());
        if (best->crop.size() == box.size() && best->crop.type() == colour.type()) {
            EXPECT_EQ(cv::norm(best->crop, colour(box), cv::NORM_INF), 0.0);
        }
    }
}

}  // namespace enginecases

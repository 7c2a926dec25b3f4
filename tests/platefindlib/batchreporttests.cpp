// The report of a batch: runs told in the pictures' order whatever order
// they arrive in, failures named by the program, the progress line on a
// terminal only, and the status of the batch.
#include "platefindlib/batchreport.h"
#include "platefindlib/json.h"
#include "platefindlib/wire.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace {

using testhelpers::tempfolder;

// With one engine per picture, a batch of three pictures gives three result lines, the count the
// tests below rely on.
const std::vector<const platefind::engine*> v2 = {platefind::findengine("v2")};

// What a report wrote to each stream, piece by piece.
struct written {
    // One element per call of the writer, so a test can check the order and number of writes as
    // well as the text.
    std::vector<std::string> out, err;
};

platefind::batchreport makereport(written& into, const std::vector<std::string>& pictures, bool json,
                                  std::vector<platefind::unreadpath> unread = {}, bool terminal = false)
{
    std::vector<std::string> folders;
    for (const std::string& picture : pictures)
        folders.push_back(picture + ".out");
    return platefind::batchreport({"tool", v2, json, std::nullopt}, pictures, folders, std::move(unread),
                                  {[&](const std::string& text) { into.out.push_back(text); },
                                   [&](const std::string& text) { into.err.push_back(text); }, terminal});
}

std::string joined(const std::vector<std::string>& pieces)
{
    std::string all;
    for (const std::string& piece : pieces)
        all += piece;
    return all;
}

// Three pictures, the middle one no picture, run for real.
struct threepictures {
    // Declared before `pictures`, whose initialisers ask it for paths: members are initialised in
    // the order of declaration.
    tempfolder here;
    std::vector<std::string> pictures{here.file("a.png"), here.file("b.jpg"), here.file("c.png")};
    std::vector<platefind::picturerun> runs;
    threepictures()
    {
        testhelpers::writepicture(pictures[0], testhelpers::drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
        testhelpers::writebytes(pictures[1], "no picture");
        testhelpers::writepicture(pictures[2], testhelpers::drawcar({640, 480}, {{{300, 200}, {180, 40}, 0.0f}}));
        // The same ".out" folder names that makereport hands to the report.
        for (const std::string& picture : pictures)
            runs.push_back(platefind::runpicture(v2, false, picture, picture + ".out"));
    }
};

TEST(batchreport, runsaretoldinthepicturesorder)
{
    const threepictures batch;
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON lines" : "text lines");
        written inorder, reversed;
        platefind::batchreport first = makereport(inorder, batch.pictures, json);
        platefind::batchreport second = makereport(reversed, batch.pictures, json);
        // Both reports get the very same run objects, so the measured times in the lines agree too
        // and the outputs can be compared whole.
        for (std::size_t i = 0; i < batch.runs.size(); ++i)
            first.arrived(i, batch.runs[i]);
        // Last picture first: runs 2 and 1 have to be held back until run 0 arrives, which
        // releases all three at once.
        second.arrived(2, batch.runs[2]);
        second.arrived(1, batch.runs[1]);
        EXPECT_TRUE(reversed.out.empty()) << "nothing before the first picture's run";
        EXPECT_TRUE(reversed.err.empty());
        second.arrived(0, batch.runs[0]);
        EXPECT_EQ(reversed.out, inorder.out);
        EXPECT_EQ(reversed.err, inorder.err);
        EXPECT_EQ(joined(inorder.err), "tool: " + batch.pictures[1] + ": not a picture that can be read\n");
        // False in either order, as b.jpg could not be read.
        EXPECT_FALSE(first.finish());
        EXPECT_FALSE(second.finish());
        // The text lines and the summary, or the JSON lines alone.
        EXPECT_EQ(inorder.out.size(), json ? 3u : 4u);
        const std::string start = json ? "{\"picture\":" + platefind::jsonstring(batch.pictures[0])
                                       : batch.pictures[0] + "  v2  1 crop  ";
        // Only the start is compared, since the rest of the line varies from run to run.
        EXPECT_EQ(inorder.out[0].rfind(start, 0), 0u) << inorder.out[0];
    }
}

TEST(batchreport, thebatchfailswithanunreadoperandoralostpicture)
{
    const threepictures batch;
    const std::vector<std::string> good{batch.pictures[0]};
    written all, unread, lost;
    platefind::batchreport processed = makereport(all, good, false);
    platefind::batchreport withunread = makereport(unread, good, false, {{"gone.png", "No such file or directory"}});
    platefind::batchreport withlost = makereport(lost, good, false);
    processed.arrived(0, batch.runs[0]);
    withunread.arrived(0, batch.runs[0]);
    withlost.lost(0, "its worker died");
    EXPECT_TRUE(processed.finish());
    EXPECT_FALSE(withunread.finish());
    EXPECT_FALSE(withlost.finish());
    EXPECT_EQ(joined(all.err), "");
    EXPECT_EQ(joined(lost.err), "tool: " + good[0] + ": its worker died\n");
    EXPECT_EQ(lost.out.front(), good[0] + "  v2  failed\n");
}

// A batch stopped with pictures missing: the reason once with their count,
// the runs that came in the pictures' order, each missing picture named as
// not done, the summary counting them apart from the failures; a run that
// comes later is refused.
TEST(batchreport, astoppedbatchnamesthepicturesnotdone)
{
    const threepictures batch;
    written into;
    platefind::batchreport report = makereport(into, batch.pictures, false);
    report.arrived(2, batch.runs[2]);
    report.stop("lost the scheduler");
    report.stop("told twice");
    EXPECT_THROW(report.arrived(0, batch.runs[0]), std::logic_error);
    EXPECT_FALSE(report.finish());
    EXPECT_EQ(joined(into.err), "tool: lost the scheduler: 2 of 3 pictures not done\n"
                                "tool: " + batch.pictures[0] + ": not done\n"
                                "tool: " + batch.pictures[1] + ": not done\n");
    // The run, then the summary.
    ASSERT_EQ(into.out.size(), 2u);
    EXPECT_EQ(into.out[0].rfind(batch.pictures[2] + "  v2  1 crop", 0), 0u) << into.out[0];
    EXPECT_EQ(into.out[1].rfind("3 pictures in ", 0), 0u) << into.out[1];
    EXPECT_NE(into.out[1].find(" s, 0 failed, 2 not done\n"), std::string::npos) << into.out[1];
}

// On a terminal: done/total from the start, taken away before each piece of
// text (the runner's own messages too, after which it comes back) and at the
// end; elsewhere nothing.
TEST(batchreport, theprogresslineisforaterminal)
{
    const threepictures batch;
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "no terminal");
        written into;
        platefind::batchreport report = makereport(into, batch.pictures, true, {}, terminal);
        report.start();
        report.tell("waiting for a worker");
        report.arrived(2, batch.runs[2]);
        report.arrived(0, batch.runs[0]);
        report.arrived(1, batch.runs[1]);
        report.finish();
        const std::string waiting = "tool: waiting for a worker\n";
        const std::string message = "tool: " + batch.pictures[1] + ": not a picture that can be read\n";
        if (!terminal) {
            EXPECT_EQ(into.err, (std::vector<std::string>{waiting, message}));
            continue;
        }
        ASSERT_GE(into.err.size(), 6u);
        EXPECT_EQ(into.err.front(), "\r\033[K0/3");
        EXPECT_EQ(into.err[1], "\r\033[K");
        EXPECT_EQ(into.err[2], waiting);
        EXPECT_EQ(into.err[3], "\r\033[K0/3");
        EXPECT_EQ(into.err[4], "\r\033[K");
        EXPECT_EQ(into.err[5].rfind("\r\033[K1/3  ", 0), 0u) << into.err[5];
        EXPECT_EQ(into.err.back(), "\r\033[K");
        EXPECT_NE(std::find(into.err.begin(), into.err.end(), message), into.err.end());
        EXPECT_EQ(into.err[into.err.size() - 2].rfind("\r\033[K3/3  ", 0), 0u);
    }
}

// A damaged picture, whose runs arrive as bytes from a worker: its warning
// once on standard error whatever the engines (they read the same file), in
// each of its JSON lines, and the batch still succeeds.
TEST(batchreport, adamagedpicturesaysso)
{
    const tempfolder here;
    const std::string picture = here.file("cut.jpg");
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", testhelpers::drawcar({640, 480}, {{{320, 110}, {150, 32}, 0.0f}}), jpeg));
    testhelpers::writebytes(picture, std::string(jpeg.begin(), jpeg.begin() + jpeg.size() * 3 / 5));
    const std::vector<const platefind::engine*> engines = {platefind::findengine("v2"), platefind::findengine("v3")};
    written into;
    platefind::batchreport report({"tool", engines, true, std::nullopt}, {picture}, {picture + ".out"}, {},
                                  {[&](const std::string& text) { into.out.push_back(text); },
                                   [&](const std::string& text) { into.err.push_back(text); }, false});
    report.arrived(0, platefind::encoderun(platefind::runpicture(engines, false, picture, picture + ".out")));
    EXPECT_TRUE(report.finish());
    const std::string warning = "the picture is damaged: Premature end of JPEG file";
    EXPECT_EQ(joined(into.err), "tool: " + picture + ": warning: " + warning + "\n");
    ASSERT_EQ(into.out.size(), 1u);
    const std::string ending = ",\"warning\":" + platefind::jsonstring(warning) + "}\n";
    std::istringstream lines(into.out[0]);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        SCOPED_TRACE(line);
        EXPECT_EQ((line + "\n").substr(line.size() + 1 - ending.size()), ending);
        EXPECT_NE(line.find("\"result\":1,"), std::string::npos);
        EXPECT_NE(line.find("\"crops\":[{"), std::string::npos) << "the plate in the decoded part";
    }
    EXPECT_EQ(count, 2u);
}

TEST(batchreport, runsthatdonotfitarerefused)
{
    const threepictures batch;
    written into;
    platefind::batchreport report = makereport(into, batch.pictures, true);
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    EXPECT_THROW(report.arrived(3, batch.runs[0]), std::out_of_range);
    report.arrived(1, batch.runs[1]);
    // Run 1 is still waiting for picture 0, yet a second arrival for it is refused.
    EXPECT_THROW(report.arrived(1, batch.runs[1]), std::logic_error);
    // Pictures 0 and 2 have neither arrived nor been reported lost, so the batch cannot be
    // finished.
    EXPECT_THROW(report.finish(), std::logic_error);
}

}  // namespace

// Variant 3's network and the reader's run on oneDNN's kernels for the best
// instruction set the processor has, and each set sums in an order of its
// own. Limited to an older set (ONEDNN_MAX_CPU_ISA, read by every process of
// the run), platefind gives the same lines for the same drawn pictures: the
// same boxes, texts and alternatives, scores and confidences within the
// tolerances below, the same crop files byte for byte.
#include "tests/platefind/programrun.h"

#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace platefindtests {
namespace {

using testhelpers::tempfolder;

// The most variant 3's scores, and the reader's confidences, may differ
// between instruction sets: on the 50 photos of docs/performance.md, SSE4.1
// and AVX2 moved the scores by up to 2.9e-4 from AVX-512's, and the
// confidences by up to 8e-7.
constexpr double scoretolerance = 1e-3;
constexpr double confidencetolerance = 1e-5;

struct instructionset {
    const char* name;                // as ONEDNN_MAX_CPU_ISA names it
    std::vector<const char*> flags;  // what /proc/cpuinfo lists for it
};

std::ostream& operator<<(std::ostream& out, const instructionset& set)
{
    return out << set.name;
}

// The flags of the processor's first core.
std::set<std::string> processorflags()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) != 0)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    }
    return {};
}

bool endswith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A path without its first component, the run's own output folder.
std::string withinoutput(const std::string& path)
{
    return path.substr(path.find('/') + 1);
}

// Cars with plates level, turned and small (60 network pixels wide at the
// large photo's half scale, so that it gets variant 3's second look), as
// platefind's pictures.
void drawcars(const tempfolder& here)
{
    using testhelpers::drawcar;
    testhelpers::writepicture(here.file("cars/level.png"), drawcar({640, 480}, {{{320, 300}, {200, 44}, 0.0f}}));
    testhelpers::writepicture(here.file("cars/two.png"),
                              drawcar({800, 600}, {{{400, 380}, {220, 48}, 0.0f}, {{170, 130}, {160, 36}, 5.0f}}, 2));
    testhelpers::writepicture(here.file("cars/small.jpg"), drawcar({1600, 1200}, {{{800, 700}, {120, 26}, 0.0f}}, 3));
}

class instructionsets : public testing::TestWithParam<instructionset> {};

TEST_P(instructionsets, givevariantthreesplatesandtexts)
{
    const std::set<std::string> flags = processorflags();
    for (const char* flag : GetParam().flags) {
        if (!flags.count(flag)) {
            // oneDNN would run its best set below the one named, and the
            // test compare a run with one alike.
            GTEST_SKIP() << "this processor has no " << flag;
        }
    }
    const tempfolder here;
    ASSERT_EQ(::mkdir(here.file("cars").c_str(), 0700), 0);
    drawcars(here);
    // An empty name is no set to oneDNN: the processor's best.
    const programrun best = runplatefind({"--json", "-e", "v3", "-o", "best", "cars"},
                                         {here.path(), {"ONEDNN_MAX_CPU_ISA="}, false, ""});
    const programrun limited = runplatefind({"--json", "-e", "v3", "-o", "limited", "cars"},
                                            {here.path(), {std::string("ONEDNN_MAX_CPU_ISA=") + GetParam().name}, false, ""});
    ASSERT_EQ(best.status, 0) << best.err;
    ASSERT_EQ(limited.status, 0) << limited.err;
    const std::vector<flatobject> expected = parsejsonlines(best.out), found = parsejsonlines(limited.out);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_EQ(expected.size(), found.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        const std::string picture = expected[k].at("picture");
        SCOPED_TRACE(picture);
        EXPECT_TRUE(expected[k].count("crops.0.text")) << "no plate found and read";
        for (const auto& [key, value] : expected[k]) {
            SCOPED_TRACE(key);
            const auto other = found[k].find(key);
            if (other == found[k].end()) {
                ADD_FAILURE() << "missing with " << GetParam().name;
            } else if (key == "ms") {
                continue;
            } else if (key == "folder" || endswith(key, ".file")) {
                EXPECT_EQ(withinoutput(other->second), withinoutput(value));
            } else if (endswith(key, ".score")) {
                EXPECT_NEAR(std::stod(other->second), std::stod(value), scoretolerance);
            } else if (endswith(key, "confidence")) {
                EXPECT_NEAR(std::stod(other->second), std::stod(value), confidencetolerance);
            } else {
                EXPECT_EQ(other->second, value);
            }
        }
        EXPECT_EQ(found[k].size(), expected[k].size());
        const std::string folder = withinoutput(expected[k].at("folder"));
        EXPECT_EQ(testhelpers::folderbytes(here.file("limited/" + folder)),
                  testhelpers::folderbytes(here.file("best/" + folder)));
    }
}

// Three of oneDNN's x86-64 sets, from the oldest it has kernels for.
INSTANTIATE_TEST_SUITE_P(oneDNN, instructionsets,
                         testing::Values(instructionset{"SSE41", {"sse4_1"}}, instructionset{"AVX2", {"avx2"}},
                                         instructionset{"AVX512_CORE", {"avx512f", "avx512bw", "avx512vl", "avx512dq"}}),
                         [](const testing::TestParamInfo<instructionset>& set) { return std::string(set.param.name); });

}  // namespace
}  // namespace platefindtests

// The manual pages: platefind(1) lists exactly the options of
// `platefind --help`, both pages carry the project's version, and man reads
// them without a warning.
#include "tests/package/helptext.h"

#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

namespace installtests {
namespace {

// A roff line as text: font changes dropped, "\\-" a plain hyphen.
std::string plaintext(const std::string& roff)
{
    std::string text;
    for (std::size_t at = 0; at < roff.size(); ++at) {
        if (roff.compare(at, 2, "\\f") == 0 && at + 2 < roff.size())
            at += 2;
        else if (roff.compare(at, 2, "\\-") == 0)
            text += roff[++at];
        else
            text += roff[at];
    }
    return text;
}

// The tags of the OPTIONS section's paragraphs: the line after each ".TP".
std::vector<std::string> manualoptions(const std::string& page)
{
    std::vector<std::string> tags;
    std::istringstream lines(page);
    bool inoptions = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".SH", 0) == 0)
            inoptions = line == ".SH OPTIONS";
        else if (inoptions && line == ".TP" && std::getline(lines, line))
            tags.push_back(plaintext(line));
    }
    return tags;
}

TEST(manualpage, platefindoptionsarethoseofhelp)
{
    std::vector<std::string> synopses;
    for (const helpoption& entry : helpoptions(platefindhelp()))
        synopses.push_back(entry.synopsis);
    ASSERT_FALSE(synopses.empty());
    EXPECT_EQ(manualoptions(testhelpers::readbytes(PLATEFIND_MANUAL)), synopses);
}

TEST(manualpage, headercarriestheversion)
{
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL}) {
        SCOPED_TRACE(page);
        const std::string text = testhelpers::readbytes(page);
        const std::string header = text.substr(text.find("\n.TH ") + 1);
        EXPECT_NE(header.substr(0, header.find('\n')).find(" \"plateview " PLATEVIEW_VERSION "\" "), std::string::npos)
            << header.substr(0, header.find('\n'));
    }
}

TEST(manualpage, manreadsthepageswithoutawarning)
{
    if (::access("/usr/bin/man", X_OK) != 0)
        GTEST_SKIP() << "man is not installed (Debian package man-db); scripts/test installs it";
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL}) {
        SCOPED_TRACE(page);
        const platefindtests::programrun run =
            platefindtests::runprogram("/usr/bin/man", {"--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page},
                                       {"", {"MANROFFSEQ=", "MAN_KEEP_STDERR=1"}, false, ""});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_NE(run.out, "");
    }
}

}  // namespace
}  // namespace installtests

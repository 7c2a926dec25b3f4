// The manual pages: platefind(1) and plateviewd(1) list exactly the options
// of their programs' --help, both pages name and count the engines the library has,
// carry the project's version, and man reads them without a warning.
#include "tests/package/helptext.h"

#include "platefindlib/engines.h"
#include "tests/common/testhelpers.h"
#include "tests/platefind/programrun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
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

// A paragraph of a page as plain text, and the section it stands in.
struct paragraph {
    std::string section;
    std::string text;
};

// The paragraphs of a page: broken at the section heads and the paragraph
// macros; the macros of the other lines dropped, their words kept.
std::vector<paragraph> paragraphs(const std::string& page)
{
    const std::set<std::string> breaks = {".PP", ".LP", ".P", ".TP", ".IP"};
    std::vector<paragraph> found;
    std::string section;
    bool open = false;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        const std::string macro = line.rfind('.', 0) == 0 ? line.substr(0, line.find(' ')) : "";
        if (macro == ".\\\"")
            continue;  // a comment
        if (macro == ".SH" || breaks.count(macro)) {
            if (macro == ".SH")
                section = line.substr(4);
            open = false;
            continue;
        }
        if (!open)
            found.push_back({section, ""});
        open = true;
        found.back().text += plaintext(macro.empty() ? line : line.substr(macro.size())) + " ";
    }
    return found;
}

// The engines a text names: as "v1" (an option's argument, a check box's
// label), inside a file name ("licplate_v1_", "libplatefindv1.so") or as
// "variant 1".
std::set<std::string> namedengines(const std::string& text)
{
    static const std::regex name("(?:\\bv|_v|platefindv|[Vv]ariant )([0-9]+)");
    std::set<std::string> engines;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), name); match != std::sregex_iterator(); ++match)
        engines.insert("v" + (*match)[1].str());
    return engines;
}

// How many engines a text says there are, each time it says so ("three
// plate-finding engines", "all three", "both engines").
std::vector<std::size_t> enginecounts(std::string text)
{
    static const std::map<std::string, std::size_t> numbers = {{"both", 2}, {"two", 2},  {"three", 3},
                                                                {"four", 4}, {"five", 5}, {"six", 6}};
    static const std::regex count("\\b(both|two|three|four|five|six)( [a-z-]+)? engines\\b"
                                  "|\\ball (two|three|four|five|six)\\b");
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::vector<std::size_t> counts;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), count); match != std::sregex_iterator(); ++match)
        counts.push_back(numbers.at((*match)[1].matched ? (*match)[1].str() : (*match)[3].str()));
    return counts;
}

std::set<std::string> libraryengines()
{
    std::set<std::string> names;
    for (const platefind::engine& engine : platefind::engines())
        names.insert(engine.name);
    return names;
}

// Where a page speaks of the engines it names every one, as the library has
// them; the examples, which show one engine at work, aside.
TEST(manualpage, namestheenginesofthelibrary)
{
    const std::set<std::string> engines = libraryengines();
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL}) {
        SCOPED_TRACE(page);
        std::size_t naming = 0;
        for (const paragraph& p : paragraphs(testhelpers::readbytes(page))) {
            const std::set<std::string> named = namedengines(p.text);
            if (p.section == "EXAMPLES" || named.empty())
                continue;
            SCOPED_TRACE(p.text);
            EXPECT_EQ(named, engines);
            ++naming;
        }
        EXPECT_GE(naming, 2u) << "the page hardly names the engines";
    }
}

// Each page says how many engines there are, and says the library's number
// wherever it does.
TEST(manualpage, countstheenginesofthelibrary)
{
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL}) {
        SCOPED_TRACE(page);
        std::vector<std::size_t> counts;
        for (const paragraph& p : paragraphs(testhelpers::readbytes(page))) {
            SCOPED_TRACE(p.text);
            for (std::size_t count : enginecounts(p.text)) {
                EXPECT_EQ(count, platefind::engines().size());
                counts.push_back(count);
            }
        }
        EXPECT_FALSE(counts.empty()) << "the page does not say how many engines there are";
    }
}

// What the two checks above read in a text: the words of the two-engine
// days among them, which they must reject.
TEST(manualpage, readsenginenamesandcounts)
{
    struct row {
        const char* text;
        std::set<std::string> named;
        std::vector<std::size_t> counts;
    };
    const row rows[] = {
        {"one or both of two plate-finding engines run on it", {}, {2}},
        {"Both engines write their crops.", {}, {2}},
        {"numbered, variant 1 in orange, variant 2 in light blue.", {"v1", "v2"}, {}},
        {"-e v1|v2|v3 Run this engine. Repeatable; by default all three run.", {"v1", "v2", "v3"}, {3}},
        {"licplate_v1_N.jpg, Kasuta DLL v2, libplatefindv3.so of plateview 0.1.0", {"v1", "v2", "v3"}, {}},
        {"When two pictures have the same name", {}, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(namedengines(r.text), r.named);
        EXPECT_EQ(enginecounts(r.text), r.counts);
    }
}

TEST(manualpage, optionsarethoseofhelp)
{
    const platefindtests::programrun service =
        platefindtests::runprogram(testhelpers::builtfile("plateviewd"), {"--help"});
    EXPECT_EQ(service.status, 0) << service.err;
    for (const auto& [page, help] : {std::pair{PLATEFIND_MANUAL, platefindhelp()},
                                     std::pair{PLATEVIEWD_MANUAL, service.out}}) {
        SCOPED_TRACE(page);
        std::vector<std::string> synopses;
        for (const helpoption& entry : helpoptions(help))
            synopses.push_back(entry.synopsis);
        ASSERT_FALSE(synopses.empty());
        EXPECT_EQ(manualoptions(testhelpers::readbytes(page)), synopses);
    }
}

TEST(manualpage, headercarriestheversion)
{
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL, PLATEVIEWD_MANUAL}) {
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
    for (const char* page : {PLATEFIND_MANUAL, PLATEVIEW_MANUAL, PLATEVIEWD_MANUAL}) {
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

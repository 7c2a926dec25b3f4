// The command line, the pictures it names, exit codes and messages, progress.
#include "tests/platefind/programrun.h"

#include "platefindlib/engines.h"

#include "tests/common/testhelpers.h"
#include "tests/platereader/drawntext.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace platefindtests {
namespace {

using testhelpers::tempfolder;

// Centre, size and angle, in pixels and degrees: 200 wide and 44 high in the middle of a picture
// 640 wide. The counts of one crop expected below for variant 2 rest on it, so a change of its
// size or place can move results in many tests at once.
const testhelpers::drawnplate plate{{320, 300}, {200, 44}, 0.0f};

// A car picture with one plate, lossless so that the engines see its pixels.
std::string writecar(const std::string& path)
{
    testhelpers::writepicture(path, testhelpers::drawcar({640, 480}, {plate}));
    return path;
}

// Counts the newline characters, so a last line without one is not counted: "a\nb" gives 1. A
// count of 1 for a message therefore also proves that it ends its line.
std::size_t lines(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The pictures in the order they were listed, from the JSON lines of one engine.
std::vector<std::string> listedpictures(const std::string& out)
{
    std::vector<std::string> pictures;
    // An object without "picture", such as the one a missing path gets, is passed over. With
    // several engines a picture would be listed once for each, so the callers choose a single
    // engine with -e v2.
    for (const auto& object : parsejsonlines(out))
        if (object.count("picture"))
            pictures.push_back(object.at("picture"));
    return pictures;
}

TEST(platefindusage, badusageexitstwowithaonelinehint)
{
    // The message is given without the "platefind: " before it and the hint after it, which the
    // loop checks for all rows alike.
    struct row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Some rows guard one edge each. In "-rx" the letter r is a known option, so only x may be
    // named. "4x" must not be taken as 4. "nan" has to be refused although it is neither below 0
    // nor above 1. --json with --csv is tried in both orders, and "EU" shows that region names are
    // told apart by case.
    const row rows[] = {
        {{}, "no picture or folder given"},
        {{"-x", "car.png"}, "unknown option '-x'"},
        {{"-rx", "car.png"}, "unknown option '-x'"},
        {{"--colour", "car.png"}, "unknown option '--colour'"},
        {{"-e", "v4", "car.png"}, "unknown engine 'v4' (the engines are v1, v2 and v3)"},
        {{"-j", "0", "car.png"}, "-j wants a number of workers of 1 or more, not '0'"},
        {{"-j", "two", "car.png"}, "-j wants a number of workers of 1 or more, not 'two'"},
        {{"-j", "4x", "car.png"}, "-j wants a number of workers of 1 or more, not '4x'"},
        {{"-o"}, "option '-o' needs an argument"},
        {{"-o", "", "car.png"}, "-o wants a folder"},
        {{"--truth"}, "option '--truth' needs an argument"},
        {{"car.png", "--min-score"}, "option '--min-score' needs an argument"},
        {{"--json", "--csv", "car.png"}, "--json and --csv cannot be used together"},
        {{"car.png", "--csv", "--json"}, "--json and --csv cannot be used together"},
        {{"--min-score", "1.5", "car.png"}, "--min-score wants a number from 0 to 1, not '1.5'"},
        {{"--min-score", "high", "car.png"}, "--min-score wants a number from 0 to 1, not 'high'"},
        {{"--min-confidence", "-0.1", "car.png"}, "--min-confidence wants a number from 0 to 1, not '-0.1'"},
        {{"--min-confidence", "nan", "car.png"}, "--min-confidence wants a number from 0 to 1, not 'nan'"},
        {{"--min-confidence", "0.5", "--no-read", "car.png"},
         "--min-confidence needs the texts: it cannot be used with --no-read"},
        {{"car.png", "--colour"}, "unknown option '--colour'"},
        {{"--region", "xx", "car.png"}, "--region wants any, eu, us or br, not 'xx'"},
        {{"--region", "EU", "car.png"}, "--region wants any, eu, us or br, not 'EU'"},
        {{"car.png", "--region"}, "option '--region' needs an argument"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        // A new folder for each row, so that the listing at the end of the loop sees only what
        // this run wrote. No car.png is ever put in it: the command line must be refused before
        // the pictures are looked for, or the status would be the 1 of a missing picture instead
        // of 2.
        const tempfolder here;
        const auto run = runplatefind(r.arguments, {here.path(), {}, false, ""});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can match only at the very start, so it gives 0 for a right
        // beginning and npos otherwise. The other tests use the same idiom for prefixes.
        EXPECT_EQ(run.err.rfind("platefind: " + r.message, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("try 'platefind --help'"), std::string::npos) << run.err;
        // The message and its hint share a single line, which keeps a usage error to one line in a
        // log.
        EXPECT_EQ(lines(run.err), 1u) << run.err;
        EXPECT_EQ(testhelpers::listfolder(here.path()), std::vector<std::string>{}) << "nothing written";
    }
}

TEST(platefindusage, helpandversiongotostandardoutput)
{
    const auto help = runplatefind({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: platefind [OPTIONS] PICTURE|FOLDER|VIDEO|ADDRESS...\n", 0), 0u) << help.out;
    // The engines' names joined by bars, "v1|v2|v3" for the three there are now. Built from the
    // library's list, it makes the help fail this test when an engine is added there and not in
    // the usage text.
    std::string engines;
    for (const platefind::engine& e : platefind::engines())
        engines += (engines.empty() ? "" : "|") + std::string(e.name);
    // An option counts as documented only at the start of a line of its own, indented by two
    // blanks and followed by two or more. A mention within a sentence does not match, nor does an
    // option whose argument is spelled differently.
    for (const std::string& option : {"-e " + engines, std::string("-o DIR"), std::string("-r"), std::string("-j N"),
                                      std::string("--json"), std::string("--csv"), std::string("--overview"),
                                      std::string("--no-crops"), std::string("--region any|eu|us|br"),
                                      std::string("--min-score S"),
                                      std::string("--min-confidence C"), std::string("--truth PATH"),
                                      std::string("--every N"), std::string("--fps F"),
                                      std::string("--track-end S"), std::string("--min-frames N"),
                                      std::string("--merge S"), std::string("--frames"), std::string("--annotate OUT"),
                                      std::string("--reconnect S"), std::string("--timeout S")})
        EXPECT_NE(help.out.find("\n  " + option + "  "), std::string::npos) << option;
    // Reading word by word drops line breaks and indents, so the sentence looked for below is
    // found wherever the help wraps it.
    std::istringstream words(help.out);
    std::string prose;  // the words, one blank between each two
    for (std::string word; words >> word;)
        prose += word + " ";
    // The defaults are compared with the library's own list of names, so both the names and their
    // order in the help have to follow it.
    EXPECT_NE(prose.find("default " + platefind::enginenames(" and ") + ", in that order"), std::string::npos);
    // Options are accepted after operands too, as the platefindoperands tests show, so the help
    // must not ask for an order.
    EXPECT_EQ(help.out.find("Options come before"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const auto version = runplatefind({"--version"});
    EXPECT_EQ(version.status, 0);
    // The expected number is the macro this test was compiled with; the program has to be built
    // with the same value.
    EXPECT_EQ(version.out, std::string("platefind ") + PLATEFIND_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

// --region ranks the texts read by that region's formats, in either
// spelling of a long option; none reads as any. The drawn text fits no
// format; its alternative without the 1 fits Brazil's (the library's own
// tests, tests/platefindlib/readplatestests.cpp, read it so).
TEST(platefindoptions, regionranksthetextsbyitsformats)
{
    const tempfolder here;
    const readertest::platephoto drawn = readertest::drawtextplate("AB1C2345", {{320, 300}, {140, 34}, 0.0f});
    testhelpers::writepicture(here.file("car.png"), drawn.photo);
    struct row {
        std::vector<std::string> region;
        const char* text;
    };
    // The first rows show that no region, "any" and formats that do not fit leave the text as it
    // was read. In the last row "us" alone would give AB1C2345, so ABC2345 proves that the later
    // of two --region options counts.
    const row rows[] = {
        {{}, "AB1C2345"},
        {{"--region", "any"}, "AB1C2345"},
        {{"--region", "us"}, "AB1C2345"},
        {{"--region=eu"}, "AB1C2345"},
        {{"--region=br"}, "ABC2345"},
        {{"--region", "us", "--region", "br"}, "ABC2345"},
    };
    for (const row& r : rows) {
        // The right side of the + is a std::string, which makes this a joining of texts and not
        // pointer arithmetic. back() on an empty vector is undefined, hence the test for empty
        // before it.
        SCOPED_TRACE(r.text + std::string(r.region.empty() ? " without --region" : " by " + r.region.back()));
        std::vector<std::string> arguments = {"-e", "v3", "--json", "--no-crops", "car.png"};
        // The region goes after car.png, so these rows also rely on options being taken behind an
        // operand. An empty list adds nothing.
        arguments.insert(arguments.end(), r.region.begin(), r.region.end());
        const auto run = runplatefind(arguments, {here.path(), {}, false, ""});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<flatobject> objects = parsejsonlines(run.out);
        // One picture and one engine give one JSON line. The check is an ASSERT because the next
        // line indexes the vector.
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0].at("crops.0.text"), r.text);
    }
}

// Options may stand anywhere among the operands, as GNU's tools take them;
// after "--" everything names a picture.
TEST(platefindoperands, optionsstandanywherebeforetwodashes)
{
    // Two of the three files are named so that they begin like options. Only "--" in front of them
    // lets the program take them as pictures.
    const tempfolder here;
    writecar(here.file("-e.png"));
    writecar(here.file("car.png"));
    writecar(here.file("--json.png"));
    struct row {
        std::vector<std::string> arguments;
        std::vector<std::string> pictures;  // as the JSON lines list them
    };
    // In the last row --json still acts as an option, since it stands before the two dashes, while
    // --json.png and -e.png behind them are pictures. The one in front, car.png, keeps its place
    // as first of the three.
    const row rows[] = {
        {{"--json", "-e", "v2", "car.png"}, {"car.png"}},
        {{"car.png", "--json", "-e", "v2"}, {"car.png"}},
        {{"-e", "v2", "car.png", "-j", "2", "--json", "-o", "out"}, {"car.png"}},
        {{"--json", "-e", "v2", "--", "-e.png"}, {"-e.png"}},
        {{"-e", "v2", "car.png", "--json", "--", "--json.png", "-e.png"}, {"car.png", "--json.png", "-e.png"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.arguments));
        const auto run = runplatefind(r.arguments, {here.path(), {}, false, ""});
        EXPECT_EQ(run.status, 0) << run.err;
        // A name wrongly taken for an option would leave a message here, and a wrongly taken
        // option would change the list compared next.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(listedpictures(run.out), r.pictures);
    }
}

// A folder stands for its picture files in name order; -r adds those of its
// subfolders at their names' places. Hidden entries and other files are left out.
TEST(platefindoperands, foldersgivetheirpicturesinnameorder)
{
    const tempfolder here;
    fs::create_directories(here.file("cars/b/deeper"));
    // The names are chosen for the edges: an extension in capitals, a folder b beside a file
    // b.tif, a hidden picture, and a capital B, which sorts before the small letters because names
    // are compared by their characters' codes.
    for (const char* name : {"cars/c.png", "cars/a.JPG", "cars/b.tif", "cars/b/x.bmp", "cars/b/deeper/y.png",
                             "cars/.hidden.png", "cars/B.png"})
        writecar(here.file(name));
    testhelpers::writebytes(here.file("cars/notes.txt"), "not a picture");
    fs::create_directories(here.file("cars/.cache"));
    writecar(here.file("cars/.cache/z.png"));
    // The target is relative to the folder the link stands in, cars/b, so ".." is cars. A walk
    // that followed it would come to the same pictures again by way of round, and then to round
    // itself once more.
    fs::create_directory_symlink("..", here.file("cars/b/round"));  // back to cars: listed once

    struct row {
        std::vector<std::string> arguments;
        std::vector<std::string> pictures;
    };
    // With -r the folder b is sorted as an entry named "b", after a.JPG and before b.tif, and its
    // contents come out there. Inside it the same rule puts deeper before x.bmp. Without -r the
    // folder is left out whole.
    const row rows[] = {
        {{"cars"}, {"cars/B.png", "cars/a.JPG", "cars/b.tif", "cars/c.png"}},
        {{"-r", "cars"},
         {"cars/B.png", "cars/a.JPG", "cars/b/deeper/y.png", "cars/b/x.bmp", "cars/b.tif", "cars/c.png"}},
        {{"cars/notes.txt", "cars/c.png"}, {"cars/notes.txt", "cars/c.png"}},  // named files, whatever they are
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.arguments.front());
        std::vector<std::string> arguments{"--json", "-e", "v2", "-o", "out"};
        arguments.insert(arguments.end(), r.arguments.begin(), r.arguments.end());
        // The exit status is not compared, because the row that names notes.txt has an input that
        // cannot be read and so fails. What counts here is that the file is listed all the same.
        const auto run = runplatefind(arguments, {here.path(), {}, false, ""});
        std::vector<std::string> listed = listedpictures(run.out);
        EXPECT_EQ(listed, r.pictures);
    }
}

// Pictures of the same name in two folders get folders of their own.
TEST(platefindoperands, picturesofthesamenamegetfoldersoftheirown)
{
    const tempfolder here;
    fs::create_directories(here.file("one"));
    fs::create_directories(here.file("two"));
    writecar(here.file("one/car.png"));
    writecar(here.file("two/car.png"));
    writecar(here.file("two/car-2.png"));
    writecar(here.file("car.jpg"));
    writecar(here.file("..png"));  // its stem "." would be the output folder itself

    // The order of the operands decides who gets which name, as the first to ask for a folder
    // keeps the plain one.
    const auto run = runplatefind({"--json", "-e", "v2", "-o", "out", "one/car.png", "two/car.png", "two/car-2.png",
                                   "car.jpg", "..png"},
                                  {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> folders;
    for (const auto& object : parsejsonlines(run.out))
        folders.push_back(object.at("folder"));
    // In the operands' order: one/car.png takes car, and two/car.png finds it taken and gets
    // car-2. That is the stem of two/car-2.png, which therefore becomes car-2-2. For car.jpg both
    // car and car-2 are gone, so it gets car-3. The last picture keeps its whole name, as its stem
    // cannot serve as a folder.
    const std::vector<std::string> expected{"out/car", "out/car-2", "out/car-2-2", "out/car-3", "out/..png"};
    EXPECT_EQ(folders, expected);
    // The listing is in name order, not in that of the operands, and shows that no further folder
    // was made.
    EXPECT_EQ(testhelpers::listfolder(here.file("out")),
              (std::vector<std::string>{"..png", "car", "car-2", "car-2-2", "car-3"}));
    // Distinct names alone would not show that the crops went there, so variant 2's first crop is
    // looked for in each folder.
    for (const std::string& folder : expected)
        EXPECT_TRUE(fs::exists(here.file(folder + "/licplate_v2_0.jpg"))) << folder;
}

// A picture that cannot be read is named with the reason; the others are
// still processed, and nothing is left behind for it. Every input has its
// JSON line: a path that names nothing one of its own.
TEST(platefindfailures, unreadablepicturesarenamedandtheothersprocessed)
{
    const tempfolder here;
    writecar(here.file("good.png"));
    // It starts with the bytes of a JPEG, so a look at the beginning is not enough to refuse it:
    // the decoding itself has to fail and be reported.
    testhelpers::writebytes(here.file("broken.jpg"), "\xff\xd8\xff\xe0 not really a JPEG");
    testhelpers::writebytes(here.file("empty.png"), "");
    fs::create_directories(here.file("folder.png"));
    ::mkfifo(here.file("pipe.png").c_str(), 0600);

    // Opening a named pipe for reading waits until something writes to it, and nothing here does.
    // The program has to look at the kind of file before it opens it, or this run would hang.
    const auto run = runplatefind({"--json", "-o", "out", "broken.jpg", "missing.png", "empty.png", "pipe.png",
                                   "good.png"},
                                  {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 1);
    // The path that names nothing is reported first although it was given second: paths are
    // checked before the pictures are processed. The others follow in the operands' order, with
    // one line for a picture and not one for each engine.
    EXPECT_EQ(run.err,
              "platefind: missing.png: No such file or directory\n"
              "platefind: broken.jpg: not a picture that can be read\n"
              "platefind: empty.png: not a picture that can be read\n"
              "platefind: pipe.png: is not a regular file\n");
    const auto objects = parsejsonlines(run.out);
    ASSERT_EQ(objects.size(), 13u) << "the missing path's, then three engines for each of the four existing paths";
    EXPECT_EQ(objects[0], (flatobject{{"path", "missing.png"}, {"error", "No such file or directory"}}));
    // Objects 1 to 9 belong to the three files that cannot be read, three engines each, and 10 to
    // 12 to good.png. Each carries its own error, so a reader of the JSON need not look at
    // standard error.
    for (std::size_t i = 1; i < 10; ++i) {
        SCOPED_TRACE(objects[i].at("picture"));
        EXPECT_EQ(objects[i].at("result"), "-1");
        EXPECT_EQ(objects[i].count("crops.0.file"), 0u);
        EXPECT_NE(objects[i].at("error"), "");
    }
    for (std::size_t i = 10; i < 13; ++i) {
        EXPECT_EQ(objects[i].at("picture"), "good.png");
        EXPECT_EQ(objects[i].at("result"), "1");
        EXPECT_EQ(objects[i].count("error"), 0u);
    }
    // The folder of a picture is made only when there is something to put in it: the unreadable
    // ones must not leave empty folders.
    EXPECT_EQ(testhelpers::listfolder(here.file("out")), std::vector<std::string>{"good"});
}

TEST(platefindfailures, anoutputfolderthatcannotbemadestopsbeforeanything)
{
    const tempfolder here;
    writecar(here.file("car.png"));
    testhelpers::writebytes(here.file("file"), "in the way");
    // The two ways a path can be blocked: a plain file stands at the folder's own place, or at
    // that of its parent.
    for (const std::string output : {"file", "file/out"}) {
        SCOPED_TRACE(output);
        const auto run = runplatefind({"-o", output, "car.png"}, {here.path(), {}, false, ""});
        // The command line is well formed, so this is a failure of the run, 1, and not the 2 of a
        // usage error.
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // The text after the last colon is the system's reason, which differs between the two
        // cases, so only the part before it is compared.
        EXPECT_EQ(run.err.rfind("platefind: cannot make the output folder " + output + ": ", 0), 0u) << run.err;
        EXPECT_EQ(lines(run.err), 1u) << run.err;
    }
    EXPECT_EQ(testhelpers::listfolder(here.path()), (std::vector<std::string>{"car.png", "file"}));

    // A file where a picture's folder would go fails that picture alone.
    fs::create_directories(here.file("out"));
    // Here the output folder itself is fine and only the place of car.png's own folder is taken,
    // so the run must go on to other.png.
    testhelpers::writebytes(here.file("out/car"), "in the way");
    writecar(here.file("other.png"));
    const auto blocked = runplatefind({"-o", "out", "car.png", "other.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.err.rfind("platefind: car.png: cannot make the folder out/car: ", 0), 0u) << blocked.err;
    EXPECT_TRUE(fs::exists(here.file("out/other/licplate_v2_0.jpg")));
}

// A crop file that cannot be written fails the engine's run, named with the
// file and the system's reason; the engine's other crops are still written,
// and the text line and the summary tell the crop found but not written.
TEST(platefindfailures, acropthatcannotbewrittenisnamed)
{
    const tempfolder here;
    writecar(here.file("car.png"));
    // A folder cannot be opened as a file for writing, whoever runs the test. Taking away write
    // permission would not do as much, since it does not stop root.
    fs::create_directories(here.file("out/car/licplate_v2_0.jpg"));  // a folder in the file's place
    const std::string message = "cannot write the crop file out/car/licplate_v2_0.jpg: Is a directory";
    const auto run = runplatefind({"--json", "-o", "out", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 1);
    // The whole of standard error is compared: one line, and none from v1 or v3, whose crop files
    // have names of their own.
    EXPECT_EQ(run.err, "platefind: car.png: v2: " + message + "\n");
    const auto objects = parsejsonlines(run.out);
    ASSERT_EQ(objects.size(), 3u);
    // The objects come in the engines' order, v1, v2, v3, so index 1 is the engine that was
    // blocked. Its crop is still listed, marked as not written, and only its result turns to -1.
    EXPECT_EQ(objects[0].at("result"), "1");
    EXPECT_EQ(objects[1].at("result"), "-1");
    EXPECT_EQ(objects[2].at("result"), "1");
    EXPECT_EQ(objects[1].at("crops.0.written"), "false");
    EXPECT_EQ(objects[1].at("error"), message);

    // The same folder is still in the way, so the text output is tested on the same failure.
    const auto text = runplatefind({"--no-read", "-e", "v2", "-o", "out", "car.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.rfind("car.png  v2  1 crop (1 not written)  ", 0), 0u) << text.out;
    // The newline in front ties the match to the start of a line, so the summary is found and not
    // some part of a picture's line.
    EXPECT_NE(text.out.find("\n1 picture in "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nv2: 1 crop in 1 picture, 1 crop file not written, median "), std::string::npos)
        << text.out;
}

TEST(platefindoutput, humanlinesandasummary)
{
    const tempfolder here;
    writecar(here.file("car.png"));
    testhelpers::writebytes(here.file("bad.png"), "no picture");
    const auto run = runplatefind({"--no-read", "car.png", "bad.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(run.status, 1);
    std::istringstream out(run.out);
    std::vector<std::string> printed;
    for (std::string line; std::getline(out, line);)
        printed.push_back(line);
    // Two pictures by three engines make 6 lines, then come the summary's first line and one line
    // for each engine: 6 + 1 + 3 = 10. The fixed places used below depend on this count.
    ASSERT_EQ(printed.size(), 10u) << run.out;
    EXPECT_EQ(printed[0].rfind("car.png  v1  ", 0), 0u) << printed[0];
    EXPECT_EQ(printed[1].rfind("car.png  v2  1 crop  ", 0), 0u) << printed[1];
    // The time differs from run to run, so only the line's beginning and its unit are compared.
    EXPECT_EQ(printed[1].substr(printed[1].size() - 3), " ms");
    EXPECT_EQ(printed[2].rfind("car.png  v3  ", 0), 0u) << printed[2];
    EXPECT_EQ(printed[2].substr(printed[2].size() - 3), " ms");
    EXPECT_EQ(printed[3], "bad.png  v1  failed");
    EXPECT_EQ(printed[4], "bad.png  v2  failed");
    EXPECT_EQ(printed[5], "bad.png  v3  failed");
    EXPECT_NE(printed[6].find("2 pictures in "), std::string::npos) << printed[6];
    // All three engines failed on bad.png, yet the count is 1: this line counts pictures, not
    // runs.
    EXPECT_NE(printed[6].find(", 1 failed"), std::string::npos) << printed[6];
    EXPECT_EQ(printed[8].rfind("v2: 1 crop in 1 picture, 1 failed, median ", 0), 0u) << printed[8];
    EXPECT_EQ(printed[9].rfind("v3: ", 0), 0u) << printed[9];
}

// The summary counts the operands that could not be read, as the exit
// status does, each engine's pictures run and failed, and gives no median
// time to an engine whose runs all failed.
TEST(platefindoutput, thesummarycountswhatfailed)
{
    const tempfolder here;
    writecar(here.file("car.png"));
    // A picture that can be read but has no plate: it counts as run with 0 crops, and not as
    // failed.
    testhelpers::writepicture(here.file("plain.png"), testhelpers::drawcar({640, 480}, {}));
    testhelpers::writebytes(here.file("bad.png"), "no picture");
    struct row {
        std::vector<std::string> operands;
        int status;
        std::string first;   // the summary's first line, its time masked
        std::string engine;  // its line of variant 2
        const char* why;
    };
    // Missing paths are counted apart from failed pictures, so the second row has 0 failed and 2
    // paths. In the third row the newline at the end of the engine's text leaves no room for a
    // median. In the last row variant 2 ran on two of the three pictures and found its one crop in
    // car.png, which gives "1 crop in 2 pictures, 1 failed".
    const row rows[] = {
        {{"missing.png"}, 1, "0 pictures in T s, 0 failed, 1 path could not be read", "", "one missing operand"},
        {{"car.png", "missing.png", "gone/"}, 1, "1 picture in T s, 0 failed, 2 paths could not be read",
         "v2: 1 crop in 1 picture, median ", "a picture and two missing operands"},
        {{"bad.png"}, 1, "1 picture in T s, 1 failed", "v2: 0 crops in 0 pictures, 1 failed\n", "no run completed"},
        {{"plain.png", "-e", "v2"}, 0, "1 picture in T s, 0 failed", "v2: 0 crops in 1 picture, median ",
         "a picture without plates"},
        {{"car.png", "bad.png", "plain.png"}, 1, "3 pictures in T s, 1 failed",
         "v2: 1 crop in 2 pictures, 1 failed, median ",
         "one failed of three"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.why);
        const auto run = runplatefind(r.operands, {here.path(), {}, false, ""});
        EXPECT_EQ(run.status, r.status) << run.err;
        std::vector<std::string> printed;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);)
            printed.push_back(line);
        // The pictures' lines come first and do not hold " in ", so the first line that does is
        // the summary's.
        const auto summary = std::find_if(printed.begin(), printed.end(),
                                          [](const std::string& line) { return line.find(" in ") != std::string::npos; });
        ASSERT_NE(summary, printed.end()) << run.out;
        // Cuts out the time between the two marks. In "1 picture in 0.5 s, 0 failed" the first is
        // at 9, so the 13 characters "1 picture in " are kept, then come "T" and " s, 0 failed".
        const std::size_t in = summary->find(" in "), seconds = summary->find(" s,");
        ASSERT_NE(seconds, std::string::npos) << *summary;
        EXPECT_EQ(summary->substr(0, in + 4) + "T" + summary->substr(seconds), r.first);
        // With no picture at all there is no engine's line to compare.
        if (r.engine.empty())
            continue;
        // Starts at the summary, so a line of the pictures above it cannot be taken for the
        // engine's.
        const auto v2 = std::find_if(summary, printed.end(),
                                     [](const std::string& line) { return line.rfind("v2: ", 0) == 0; });
        ASSERT_NE(v2, printed.end()) << run.out;
        // getline took the newline away. It is put back so that a row ending in one can demand
        // that the line stops there.
        EXPECT_EQ((*v2 + "\n").rfind(r.engine, 0), 0u) << *v2;
    }
}

// Progress goes to a terminal only; through a pipe standard error carries
// nothing but failures.
TEST(platefindprogress, onlyonaterminal)
{
    const tempfolder here;
    writecar(here.file("a.png"));
    writecar(here.file("b.png"));
    writecar(here.file("c.png"));

    const auto piped = runplatefind({"-j", "2", "a.png", "b.png", "c.png"}, {here.path(), {}, false, ""});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");

    // The third setting, true here, gives the program a terminal as its standard error; the rest
    // is the same as in the piped run.
    const auto shown = runplatefind({"-j", "2", "a.png", "b.png", "c.png"}, {here.path(), {}, true, ""});
    EXPECT_EQ(shown.status, 0);
    // The count runs to 3, the pictures, and not to 9, the runs of three engines on them. "0/3"
    // has to appear too, so the line must be drawn before the first picture is done.
    for (const char* part : {"\r", "0/3", "3/3", "pictures/s", "s left"})
        EXPECT_NE(shown.err.find(part), std::string::npos) << part << " in " << shown.err;
    // The line is taken away at the end: nothing of it stays on the screen.
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\033[K");
    // Only the numbers of lines are compared, since the times printed in them differ between two
    // runs.
    EXPECT_EQ(lines(shown.out), lines(piped.out)) << "standard output is the same either way";
}

}  // namespace
}  // namespace platefindtests

/*
 * Draws synthetic car scenes, keeps them as files, and runs engines with their output caught.
 * drawcar paints the background, then for each plate a dark body and an upright face from
 * drawplateface, turned into place; carpicture saves such a scene for an engine to read.
 * expectunreadablerefused joins the file helpers, capturedoutput and an engine entry point such as
 * loadengine returns. capturedoutput and withfloatingpointtraps change the caller's surroundings
 * while their callback runs and put them back once it returns.
 */
#include "tests/common/testhelpers.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dlfcn.h>
#include <fenv.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace testhelpers {
namespace {

const cv::Scalar plategrey(225, 228, 230);   // BGR, the plate's light background
const cv::Scalar strokegrey(30, 30, 30);     // BGR, the characters
const cv::Scalar carbody(70, 45, 35);        // BGR, a dark blue car

const cv::Scalar bandblue(150, 50, 0);      // BGR, a European or Mercosul plate's band
const double bandshare = 0.15;               // of the plate's width (left band) or height (top band)

// `count` characters of vertical and horizontal strokes across the area.
void drawcharacters(cv::Mat& face, cv::Rect area, int count)
{
    // Characters are 0.8 of a pitch wide with 0.2 between them, and 0.6 of a pitch stays free at
    // both ends. An area 160 wide with 7 characters has a pitch of 20: the first spans 12 to 28
    // and the next starts at 32.
    const double pitch = area.width / (count + 1.0);
    // At least two pixels, so that small plates still show their strokes; a 40-pixel area gives 5.
    const int stroke = std::max(2, area.height / 8);
    const int top = area.y + area.height / 5, bottom = area.y + area.height - area.height / 5;
    for (int c = 0; c < count; ++c) {
        const int left = area.x + static_cast<int>(pitch * (c + 0.6));
        const int right = area.x + static_cast<int>(pitch * (c + 1.4));
        cv::rectangle(face, cv::Rect(left, top, stroke, bottom - top), strokegrey, cv::FILLED);
        cv::rectangle(face, cv::Rect(right - stroke, top, stroke, bottom - top), strokegrey, cv::FILLED);
        // Even characters have their bar halfway down, odd ones at the top, so that neighbours
        // differ.
        const int middle = c % 2 ? top : (top + bottom) / 2;
        cv::rectangle(face, cv::Rect(left, middle, right - left, stroke), strokegrey, cv::FILLED);
    }
}

// An upright plate: its band, then seven characters in one line, or three
// above four in two.
cv::Mat drawplateface(cv::Size size, int lines, plateband band)
{
    cv::Mat face(size, CV_8UC3, plategrey);
    cv::Rect text(0, 0, size.width, size.height);
    if (band == plateband::left) {
        // A plate 200 wide gets a band of 30, and the text area starts right after it, so the
        // characters never run over the band.
        const int width = static_cast<int>(bandshare * size.width);
        cv::rectangle(face, cv::Rect(0, 0, width, size.height), bandblue, cv::FILLED);
        text = cv::Rect(width, 0, size.width - width, size.height);
    } else if (band == plateband::top) {
        const int height = static_cast<int>(bandshare * size.height);
        cv::rectangle(face, cv::Rect(0, 0, size.width, height), bandblue, cv::FILLED);
        text = cv::Rect(0, height, size.width, size.height - height);
    }
    if (lines == 1) {
        drawcharacters(face, text, 7);
        return face;
    }
    // The lines overlap by a tenth of the plate's height, so that their
    // characters stand closer than their own margins would put them.
    const int half = text.height / 2, overlap = text.height / 10;
    // In a text area 100 high this line takes 0 to 60 and the next 40 to 100. After
    // drawcharacters' margin of a fifth, the strokes span 12 to 48 and 52 to 88, leaving a gap of
    // 4 where plain halves would leave 20. Three quarters of the width keep the three characters
    // nearly as wide as the four below.
    drawcharacters(face, cv::Rect(text.x + text.width / 8, text.y, text.width * 3 / 4, half + overlap), 3);
    drawcharacters(face, cv::Rect(text.x, text.y + half - overlap, text.width, text.height - half + overlap), 4);
    return face;
}

}  // namespace

std::vector<cv::Point2f> platecorners(const drawnplate& plate)
{
    cv::Point2f corners[4];
    // RotatedRect turns clockwise in picture coordinates (y down); the
    // drawn plate's angle turns counter-clockwise on screen.
    cv::RotatedRect(plate.centre, plate.size, -plate.angle).points(corners);
    // The corners come in the order RotatedRect::points gives them.
    return {corners, corners + 4};
}

cv::Mat noisepicture(cv::Size size, unsigned seed, int type)
{
    cv::Mat picture(size, type);
    // The upper bound is exclusive, so 256 is what lets 255 be drawn.
    cv::RNG(seed).fill(picture, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    return picture;
}

cv::Mat everycolour()
{
    cv::Mat colours(4096, 4096, CV_8UC3);
    for (int y = 0; y < colours.rows; ++y)
        for (int x = 0; x < colours.cols; ++x) {
            // Counts from 0 to 2^24 - 1, so each colour comes up once. At y = 1, x = 2 it is 4098,
            // which gives blue 2, green 16, red 0. The top byte needs no mask, as nothing lies
            // above it.
            const int colour = y * colours.cols + x;
            colours.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(colour & 0xFF),
                                                    static_cast<uchar>((colour >> 8) & 0xFF),
                                                    static_cast<uchar>(colour >> 16));
        }
    return colours;
}

cv::Mat drawcar(cv::Size size, const std::vector<drawnplate>& plates, unsigned texture)
{
    // Soft texture: low-contrast noise, smoothed, over a vertical gradient.
    cv::Mat picture(size, CV_8UC3);
    // A generator of its own, seeded by the argument alone, keeps the pixels independent of other
    // random draws in the program.
    cv::RNG rng(texture);
    // The picture is unsigned, so negative draws become 0 and the noise only ever brightens the
    // gradient added below.
    rng.fill(picture, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::GaussianBlur(picture, picture, cv::Size(5, 5), 0);
    for (int row = 0; row < size.height; ++row)
        picture.row(row) += cv::Scalar::all(110 + 40.0 * row / size.height);

    // Plates are painted in the given order: where scenes overlap, a later car body covers an
    // earlier plate.
    for (const drawnplate& plate : plates) {
        // The car around the plate: a body three times the plate's size.
        const cv::Size2f body(plate.size.width * 3.0f, plate.size.height * 5.0f);
        cv::Point2f corners[4];
        // The same negated angle as in platecorners, so body, plate and reported corners turn
        // together.
        cv::RotatedRect(plate.centre, body, -plate.angle).points(corners);
        std::vector<cv::Point> outline(corners, corners + 4);
        cv::fillConvexPoly(picture, outline, carbody, cv::LINE_AA);

        const cv::Size facesize(cvRound(plate.size.width), cvRound(plate.size.height));
        const cv::Mat face = drawplateface(facesize, plate.lines, plate.band);
        cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(0.5f * static_cast<float>(facesize.width), 0.5f * static_cast<float>(facesize.height)),
                                               plate.angle, 1.0);
        // The matrix turns the face about its own centre; these shifts then carry that centre to
        // the plate's. A 180 x 40 face centred at (320, 330) moves by 230 and 310.
        turn.at<double>(0, 2) += plate.centre.x - facesize.width / 2.0;
        turn.at<double>(1, 2) += plate.centre.y - facesize.height / 2.0;
        cv::Mat placed, cover;
        cv::warpAffine(face, placed, turn, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        // The mask goes through the same matrix as the face. Nearest-neighbour keeps it at 0 or
        // 255; blended edges would be nonzero too, and copyTo would then take in more of the black
        // border around the face.
        cv::warpAffine(cv::Mat(facesize, CV_8UC1, cv::Scalar(255)), cover, turn, size, cv::INTER_NEAREST,
                       cv::BORDER_CONSTANT);
        placed.copyTo(picture, cover);
    }
    return picture;
}

void writepicture(const std::string& path, const cv::Mat& picture)
{
    // A failed ASSERT leaves only this function, so the calling test runs on, marked as failed.
    ASSERT_TRUE(cv::imwrite(path, picture)) << "cannot write " << path;
}

void writebytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string readbytes(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> listfolder(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ignored;
    // A folder that cannot be opened yields no entries, so the result is empty. Subfolders are
    // listed like files.
    for (const auto& entry : fs::directory_iterator(folder, ignored))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets callers compare lists directly.
    std::sort(names.begin(), names.end());
    return names;
}

bool iscropname(const std::string& name, const std::string& prefix)
{
    const std::string ending = ".jpg";
    // The length test demands at least one character between prefix and ending, which also makes
    // number[0] below valid. With prefix "a", "a0.jpg" and "a12.jpg" pass, while "a.jpg" and
    // "a07.jpg" do not.
    if (name.size() <= prefix.size() + ending.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - ending.size(), ending.size(), ending) != 0)
        return false;
    const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - ending.size());
    return number.find_first_not_of("0123456789") == std::string::npos && (number == "0" || number[0] != '0');
}

std::map<std::string, std::string> folderbytes(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const std::string& name : listfolder(folder))
        files[name] = readbytes(folder + "/" + name);
    return files;
}

// The folder member is declared before path, so it exists when path is built from it. The file
// goes with the object, so path must not be used after that.
carpicture::carpicture(cv::Size size, const std::vector<drawnplate>& plates, unsigned texture)
    : pixels(drawcar(size, plates, texture)), path(folder.file("car.png"))
{
    writepicture(path, pixels);
}

std::string capturedoutput(const std::function<void()>& run)
{
    // Text buffered before the call must reach the real output now, or it would land in the
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    char name[] = "/tmp/plateview-output-XXXXXX";
    // The name is unlinked at once; the open descriptor keeps the file alive, and nothing is left
    // behind once it closes.
    const int capture = ::mkstemp(name);
    ::unlink(name);
    // Both streams are pointed at one open file and share its offset, so their writes follow each
    // other instead of overwriting.
    const int savedout = ::dup(STDOUT_FILENO), savederr = ::dup(STDERR_FILENO);
    ::dup2(capture, STDOUT_FILENO);
    ::dup2(capture, STDERR_FILENO);
    run();
    // Whatever run left in the C buffers has to be written while the descriptors still lead to the
    // capture.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedout, STDOUT_FILENO);
    ::dup2(savederr, STDERR_FILENO);
    ::close(savedout);
    ::close(savederr);
    std::string printed;
    char buffer[4096];
    ::lseek(capture, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(capture, buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    ::close(capture);
    return printed;
}

engineentry loadengine(const std::string& library)
{
    // RTLD_NOW makes an unresolved function fail here rather than in mid-test, and RTLD_LOCAL
    // keeps the engines' like-named exports apart. The handle is never closed, so the returned
    // pointer stays valid.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // ADD_FAILURE, because ASSERT cannot be used in a function that returns a value; callers
        // must check for null.
        ADD_FAILURE() << "cannot load " << library << ": " << ::dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<engineentry>(::dlsym(handle, "getlicplate"));
    if (!entry)
        ADD_FAILURE() << library << " exports no getlicplate";
    return entry;
}

std::vector<std::string> exportedsymbols(const std::string& library)
{
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> listing(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> names;
    if (!listing) {
        ADD_FAILURE() << "cannot run " << command;
        return names;
    }
    char line[512];
    while (std::fgets(line, sizeof line, listing.get())) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // Undefined symbols have no address and would shift these fields; --defined-only leaves
        // them out.
        fields >> address >> kind >> name;
        names.push_back(name);
    }
    return names;
}

std::string builtfile(const std::string& name)
{
    return std::string(PLATEVIEW_BINARY_DIR) + "/" + name;
}

void expectunreadablerefused(engineentry engine)
{
    ASSERT_TRUE(engine);
    const tempfolder pictures;
    writebytes(pictures.file("text.jpg"), "not a picture, only text\n");
    writebytes(pictures.file("empty.jpg"), "");
    writebytes(pictures.file("header.jpg"), "\xff\xd8\xff\xe0 not really a JPEG");
    // Nobody writes to this pipe, so an engine that opened it with a plain blocking read would
    // hang instead of returning -1.
    ASSERT_EQ(::mkfifo(pictures.file("pipe.jpg").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(pictures.file("folder.jpg").c_str(), 0755), 0);
    struct row {
        std::string path;
        const char* why;
    };
    const row cases[] = {
        {pictures.file("missing.jpg"), "a file that does not exist"},
        {pictures.file("text.jpg"), "a text file named .jpg"},
        {pictures.file("empty.jpg"), "an empty file"},
        {pictures.file("header.jpg"), "the start of a JPEG header and nothing else"},
        {pictures.file("pipe.jpg"), "a named pipe"},
        {pictures.file("folder.jpg"), "a folder"},
        {"", "an empty path"},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh folder for each case, so a stray file is blamed on the right picture.
        const tempfolder results;
        int result = 0;
        const std::string printed = capturedoutput([&] { result = engine(c.path.c_str(), results.prefix().c_str()); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(listfolder(results.path()).empty());
    }
}

int withfloatingpointtraps(const std::function<int()>& run)
{
    const int saved = fegetexcept();
    feenableexcept(FE_INVALID | FE_DIVBYZERO);
    const int result = run();
    // feenableexcept only adds traps, so all are cleared first; otherwise the two set above would
    // outlive the call when the caller had none.
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(saved);
    return result;
}

}  // namespace testhelpers

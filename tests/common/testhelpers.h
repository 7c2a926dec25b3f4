// Shared by the tests of every deliverable: synthetic car pictures with plates
// at known places, temporary folders, engines loaded by path, captured output.
#pragma once

#include "tests/common/tempfolder.h"

#include <opencv2/core.hpp>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testhelpers {

// The second at which a test program's clock stands (frozenclock.cpp), and
// at which the programs the tests run have theirs frozen: variant 1 seeds
// its random numbers from it.
constexpr std::time_t frozensecond = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr const char* frozeninstant = "2026-01-01 00:00:00";
// How many times as fast as the real seconds a ticking clock's go, from
// frozensecond on (tickingclock.cpp, and libfaketime's "@... x100" for the
// programs the tests run): a run of a tenth of a second then spans
// several of its seconds.
constexpr int tickingspeed = 100;

// Where a drawn plate has a blue band: none, down its left edge (European
// plates) or across its top (Brazilian Mercosul plates).
enum class plateband { none, left, top };

// A plate drawn into a picture: a light rectangle with dark character
// strokes in one line, or in two (near-square motorcycle and European square
// plates: three characters above four), turned by `angle` degrees
// (counter-clockwise on screen) about its centre.
struct drawnplate {
    cv::Point2f centre;
    cv::Size2f size;  // width along the plate's text, height across it
    float angle = 0.0f;
    int lines = 1;  // 1 or 2
    plateband band = plateband::none;
};

// A car-like scene: a softly textured background, a dark car body around
// the plates, and the plates themselves. The same arguments give the same
// pixels.
cv::Mat drawcar(cv::Size size, const std::vector<drawnplate>& plates, unsigned texture = 1);

// Uniform noise of 8-bit values 0 to 255 in every channel: neighbouring
// pixels differ by up to 255, so that a rounding off by one shows somewhere.
// The same arguments give the same pixels.
cv::Mat noisepicture(cv::Size size, unsigned seed, int type = CV_8UC3);

// Every 8-bit BGR colour once: 4096 x 4096 pixels, blue changing fastest.
cv::Mat everycolour();

// The four corners of a drawn plate in picture pixels.
std::vector<cv::Point2f> platecorners(const drawnplate& plate);

// Writes a picture file (the extension picks the format); fails the test when
// it cannot.
void writepicture(const std::string& path, const cv::Mat& picture);
void writebytes(const std::string& path, const std::string& bytes);
std::string readbytes(const std::string& path);

// The names in a folder, sorted.
std::vector<std::string> listfolder(const std::string& folder);
// Whether the name is an engine's crop file's: prefix, a number without
// leading zeros, ".jpg".
bool iscropname(const std::string& name, const std::string& prefix);

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> folderbytes(const std::string& folder);

// A drawn car written losslessly as car.png into a folder of its own, so that
// an engine reads exactly its pixels.
struct carpicture {
    tempfolder folder;
    cv::Mat pixels;
    std::string path;

    carpicture(cv::Size size, const std::vector<drawnplate>& plates, unsigned texture = 1);
};

// What `run` printed on standard output and standard error, at the level of
// the file descriptors (so C libraries' own messages are caught too).
std::string capturedoutput(const std::function<void()>& run);

// getlicplate of a shared library loaded by its path; the test fails when it
// cannot be loaded. The library stays loaded.
using engineentry = int (*)(const char*, const char*);
engineentry loadengine(const std::string& library);
// Calls the engine on every kind of picture it cannot read (no such file,
// text, an empty file, only the start of a JPEG header, a named pipe, a
// folder, an empty path): each must give -1, print nothing and write nothing.
void expectunreadablerefused(engineentry engine);
// run's result, run with invalid-operation and zero-divide trapping; the
// caller's exception masks are restored after it.
int withfloatingpointtraps(const std::function<int()>& run);

// The names of the symbols a shared library exports (its dynamic symbol
// table's defined entries, as nm -D --defined-only lists them).
std::vector<std::string> exportedsymbols(const std::string& library);

// A library beside the test programs, by its file name.
std::string builtfile(const std::string& name);

}  // namespace testhelpers

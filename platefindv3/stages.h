// The stages of variant 3, for the exported entry, tests and tools.
#pragma once

#include "common/plate.h"
#include "platefindv3/detector.h"
#include "fastnetwork/fastnetwork.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platefindv3 {

// The tuning constants, each once; the stages below name them. "The
// validation split" is the training data's (train/README.md has the figures).

// pixels: the long side of the network's input, the size the model is trained at; a smaller photo is enlarged to it
constexpr int networklongside = 640;
// a photo longer than this many networklongside is searched at its size divided by this, so small plates keep pixels
constexpr int largephotodivisor = 2;
// scales at or below this shrink by averaging areas, larger ones bilinearly (a twentieth of the cost, as many plates)
constexpr double areascale = 0.5;
// pixels: the network halves its input five times, so both sides of its input are multiples of this
constexpr int sizemultiple = 32;
// pixels of the network's input per cell of its output, along each side
constexpr int cellsize = 4;
// the least score of a cell to be a candidate; below platescore, so that a second look may still lift a small plate
constexpr float candidatescore = 0.2f;
// overlaplimit, mostplates and platescore: detector.h, with the detector they are the settings of
// network pixels: a narrower box gets a second look; on the validation split, boxes under 60 were the least accurate
constexpr float smallwidth = 64.0f;
// network pixels: the width a small box is enlarged to for its second look, that of most of the training data's plates
constexpr float zoomedwidth = 80.0f;
// the most the second look enlarges, in multiples of the search's scale
constexpr double mostzoom = 4.0;
// network pixels: the side of the second look's square patch, which makeblob does not pad
constexpr int patchside = 160;
static_assert(patchside % sizemultiple == 0, "the second look's patch is a whole number of network blocks");
// cells: the second look's plate centre lies this near the centre of its patch's output
constexpr int centrecells = 10;
// the least score of the second look's best cell for its box to replace the search's
constexpr float refinedscore = 0.2f;
// a search that finds no candidate of platescore, or one of widecandidate, is repeated at this share of the scale and
// the two merged: a close-up plate wider than the network sees at once shows whole at half the size
constexpr double closeupscale = 0.5;
// network pixels at the plain search's scale: the narrowest box the search at closeupscale adds
constexpr float closeupwidth = 96.0f;
// network pixels at the plain search's scale: a candidate of platescore this wide may be part of a close-up plate (the
// training data's widest are 340); 192 found one more validation plate than none and one false crop fewer than 128
constexpr float widecandidate = 192.0f;

// The one factor s from photo pixels to network pixels: the long side
// becomes networklongside, or 1 / largephotodivisor of itself when that is
// more.
double networkscale(cv::Size photo);
// The photo scaled by s: INTER_AREA for s up to areascale, else
// INTER_LINEAR, each side rounded and at least 1 pixel; the photo itself for
// s = 1.
cv::Mat scalephoto(const cv::Mat& photo, double scale);
// The network's input "image": 1 x 3 x H x W float32 of B, G, R / 255, the
// scaled photo padded with zeros at the right and bottom to multiples of
// sizemultiple.
cv::Mat makeblob(const cv::Mat& scaled);

// The names of the network's input and output.
constexpr const char* inputname = "image";
constexpr const char* outputname = "plates";

// A network of an ONNX model: its layers on oneDNN, or on OpenCV's reading
// of the model when `fast` is none.
struct platenetwork {
    cv::dnn::Net model;
    std::shared_ptr<fastnetwork::network> fast;
};
// A network of an ONNX model's bytes; the image library's error for bytes
// that are no model it reads. Its inputs and outputs are inputname and
// outputname.
platenetwork readnetwork(modelbytes model);
// The calling thread's network of the embedded model, read on its first call.
platenetwork& embeddednetwork();
// The network's output "plates" for a blob: 1 x 5 x H / cellsize x
// W / cellsize float32, the score and the distances l, t, r, b per cell. A
// network runs one blob at a time: one thread per network. It changes no
// setting of the process or of the calling thread.
cv::Mat runnetwork(platenetwork& network, const cv::Mat& blob);

// The candidates: the cells whose score reaches candidatescore and is the
// largest of their 3 x 3 neighbourhood (of equal ones, the first in row-major
// order), in row-major order, each with its box in network pixels.
std::vector<scoredbox> findpeaks(const cv::Mat& output);
// The box and score of one cell of the output, in network pixels.
scoredbox cellbox(const cv::Mat& output, int row, int column);
// The boxes in photo pixels (divided by s), clipped to the photo; boxes that
// are empty after clipping, or not finite, are dropped.
std::vector<scoredbox> tophoto(const std::vector<scoredbox>& found, double scale, cv::Size photo);
// Intersection over union of two boxes; 0 when both are empty (common/plate.h).
using platefind::overlap;
// Non-maximum suppression: by descending score (equal scores keep their
// order), a box overlapping an already kept one by more than `limit` is
// dropped; at most `most` are kept, best first.
std::vector<scoredbox> suppressoverlaps(std::vector<scoredbox> found, float limit = overlaplimit,
                                        std::size_t most = mostplates);

// The network's second look at a box: on a patchside square patch of the
// photo around the box's centre, enlarged by `zoom`, the best cell within
// centrecells of the patch's centre. Its box in photo pixels, clipped to the
// photo (empty when nothing of it is left), and that cell's score.
scoredbox lookaround(platenetwork& network, const cv::Mat& photo, const cv::Rect2f& box, double zoom);
// Each box narrower than smallwidth network pixels looked at again by the
// network: on a patchside square patch of the photo around the box's centre,
// enlarged so that the box is about zoomedwidth wide (at most mostzoom x s).
// The best cell within centrecells of the patch's centre gives the box when
// it scores at least refinedscore, and the box's score becomes the mean of
// the search's and that cell's. Boxes in photo pixels, in their order; wide
// ones as they were.
std::vector<scoredbox> refinesmallplates(platenetwork& network, const cv::Mat& photo, std::vector<scoredbox> found,
                                         double scale);
// The plates: the boxes scoring at least leastscore (the engine's is
// platescore), in their order.
std::vector<scoredbox> keepplates(std::vector<scoredbox> found, float leastscore);

// The start of its crop files' names.
constexpr const char* fileprefix = "licplate_v3_";

// Every box's crop cut from the colour photo at its crop rectangle, with the
// box's score, as the plates of ranks 0, 1, ...
std::vector<platefind::plate> cutcrops(const std::vector<scoredbox>& found, const cv::Mat& photo);

// The candidates of the network's run on the photo scaled by s, in photo
// pixels, unsuppressed.
std::vector<scoredbox> searchphoto(platenetwork& network, const cv::Mat& photo, double scale);
// The plates' boxes in a read photo, best first: runs the network on its
// scaled copy (and on one at closeupscale of it when no candidate reaches
// platescore or one that does is widecandidate wide), decodes and suppresses
// the candidates, looks again at small ones, keeps the plates scoring at
// least leastscore and suppresses again, each suppression by `limit` and
// keeping at most `most` (detector::detect with its settings).
// As suppression keeps a box or not by the boxes that score higher, a lower
// leastscore gives the boxes of a higher one, in their order, and more. The
// libraries' errors are thrown.
std::vector<scoredbox> findboxes(platenetwork& network, const cv::Mat& photo, float leastscore,
                                 float limit = overlaplimit, std::size_t most = mostplates);
// The boxes of a video's frame near where its earlier frames' plates lead
// one to expect them (`expected`, in photo pixels): each box looked at again
// by the network (lookaround) at the zoom that makes it zoomedwidth wide, at
// most mostzoom; the box found there when it scores at least leastscore,
// else nothing; in the boxes' order. A tenth of a search of the whole frame
// for each box.
std::vector<std::optional<scoredbox>> followboxes(platenetwork& network, const cv::Mat& photo,
                                                  const std::vector<cv::Rect2f>& expected, float leastscore);
// The calling thread's detector of the embedded model, with the engine's
// settings, made on its first call: a detector runs one photo at a time.
detector& threaddetector();
// The run of getlicplate on a read photo: the plates of the calling thread's
// detector, cut out.
std::vector<platefind::plate> findplates(const cv::Mat& photo);
// The plates of a video's frame near where its earlier frames' plates lead
// one to expect them, cut out, or nothing there (detector::follow of the
// calling thread's detector).
std::vector<std::optional<platefind::plate>> followplates(const cv::Mat& photo, const std::vector<cv::Rect2f>& expected);

}  // namespace platefindv3

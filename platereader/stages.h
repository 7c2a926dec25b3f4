// The stages of the plate reader, for readplate, tests and tools.
#pragma once

#include "fastnetwork/fastnetwork.h"
#include "platereader/platereader.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace platereader {

// The network's input size in pixels (train/reader/network.py).
constexpr int inputheight = 32;
constexpr int inputwidth = 128;
// The characters of the network's classes 1, 2, ...; class 0 is CTC's blank.
constexpr const char* alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int classes = 37;
// The most alternatives a reading gives.
constexpr std::size_t mostalternatives = 10;
// A region holds no plate when even its most probable text (of the readings
// at zooms, merged) is less probable than this. Chosen on the validation
// pictures and the detector's validation photos: it takes the text from 2 of
// the 2,820 plates read right, and from most crops of signs, lamps and grilles
// that carry one; 0.05 took 6, and more texts of plates found.
constexpr float leastconfidence = 0.03f;

// The straightened picture is read as it is and zoomed in and out about its
// centre, and the texts' probabilities are averaged over the three: a crop a
// little loose or tight reads better at one of them. On the validation
// pictures: 85.0 % exact instead of 83.4 % read once; zooms of 1.12 or 1.15
// and their inverses, or a fourth reading at 1.2, gave no more.
constexpr std::array<double, 3> zooms = {1.0, 1.1, 0.9};
// A picture whose first reading gives a text at least this probable is not
// read at the other zooms: they would not change its text. On the 3,834
// validation pictures no first text changed, nor which true texts were among
// the alternatives, down to 0.97, and half the pictures were read once, which
// cut the mean time of a reading from 1.6 to 0.9 ms; at 0.95 two plates read
// right lost their text. The unlikely alternatives and all the confidences
// of a picture read once are that reading's own.
constexpr float surereading = 0.98f;

// The ONNX model built into the library.
struct modelbytes {
    const char* data;
    std::size_t size;
};
modelbytes embeddedmodel();

// The corners as top-left, top-right, bottom-right, bottom-left of the text:
// the longer pair of opposite sides runs along the text, the upper of the two
// is the top. Throws cv::Exception for other than four finite corners.
std::array<cv::Point2f, 4> ordercorners(const std::vector<cv::Point2f>& corners);
// The region warped to inputwidth x inputheight grey pixels, its corners a
// few pixels inside the picture's; a region much larger than that is first
// shrunk by pixel areas. Throws cv::Exception for a degenerate region or one
// wholly outside the photo (see readplate).
cv::Mat straighten(const cv::Mat& photo, const std::array<cv::Point2f, 4>& corners);
// The straightened picture enlarged by factor about its centre (shrunk for
// factor < 1), its edge pixels repeated where it reaches past them; the
// picture itself for 1.
cv::Mat zoom(const cv::Mat& straightened, double factor);
// The network's input "image": 1 x 1 x H x W float32, the straightened
// picture at zero mean and unit deviation.
cv::Mat makeinput(const cv::Mat& straightened);
// The network of an ONNX model: its layers on oneDNN, or on OpenCV's reading
// of the model when `fast` is none (a layer fastnetwork does not know, or
// scores further than fastagreement from OpenCV's on a probe).
struct readernetwork {
    cv::dnn::Net model;
    std::shared_ptr<fastnetwork::network> fast;
};
// logits: measured up to 8e-6 apart; a misread layer is far more
constexpr double fastagreement = 1e-4;
// The network of an ONNX model's bytes; the image library's error for bytes
// that are no model it reads. Its input is "image", its output "scores".
readernetwork readnetwork(modelbytes model);
// The network's output "scores": steps x classes float32 logits, one row per
// column of the picture.
cv::Mat runnetwork(readernetwork& network, const cv::Mat& input);
// The same with the embedded model: each calling thread has a network of its
// own, read on its first call.
cv::Mat runnetwork(const cv::Mat& input);
// The most probable texts of the scores by CTC prefix beam search, each with
// its probability (summed over the alignments that give it), best first, at
// most mostalternatives.
std::vector<alternative> decodetexts(const cv::Mat& scores);
// The texts of several readings of one region, each with the mean of its
// probabilities over them (0 where a reading lacks it), best first, at most
// mostalternatives; of equal ones, the first read first.
std::vector<alternative> mergetexts(const std::vector<std::vector<alternative>>& readings);
// The most probable texts of a straightened picture: decodetexts of its
// zooms, merged, or of the picture alone when that is sure (surereading).
std::vector<alternative> readtexts(const cv::Mat& straightened);
// The texts ranked by the region's plate formats (see region); the texts
// themselves for a best text that fits a format or has no fitting look-alike.
std::vector<alternative> rankformats(std::vector<alternative> texts, region formats);
// The texts with the empty text first when the region is judged to hold no
// plate (see leastconfidence); its confidence is 1 less the most probable
// text's, and the others follow, at most mostalternatives in all.
std::vector<alternative> judgeplate(std::vector<alternative> texts);

}  // namespace platereader

#include "platereader/stages.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace platereader {
namespace {

// The texts kept after each step: enough that the alternatives of the few
// uncertain characters of a plate survive to the end.
constexpr std::size_t beamwidth = 16;
// A character less probable than this at a step does not extend the texts
// there, nor any but the most probable few: others could not lift a text into
// the beam.
constexpr double leastprobability = 1e-3;
constexpr std::size_t mostcharacters = 6;

// A text so far, with the probabilities of its alignments that end in a
// blank and in its last character.
struct beam {
    std::string text;
    double blank = 0.0;
    double character = 0.0;
    double total() const { return blank + character; }
};

// The texts of one step, found by their text.
class beams {
public:
    beam& find(const std::string& text)
    {
        const auto [at, added] = index_.try_emplace(text, list_.size());
        if (added)
            list_.push_back({text});
        return list_[at->second];
    }
    std::vector<beam>& list() { return list_; }

private:
    std::vector<beam> list_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The classes worth extending the texts with at a step, most probable first.
std::vector<int> likelycharacters(const std::vector<double>& p)
{
    std::vector<int> likely;
    for (int c = 1; c < classes; ++c)
        if (p[c] >= leastprobability)
            likely.push_back(c);
    std::sort(likely.begin(), likely.end(), [&](int a, int b) { return p[a] != p[b] ? p[a] > p[b] : a < b; });
    if (likely.size() > mostcharacters)
        likely.resize(mostcharacters);
    return likely;
}

// The probabilities of one step's classes.
std::vector<double> softmax(const float* logits)
{
    const float largest = *std::max_element(logits, logits + classes);
    std::vector<double> p(classes);
    double sum = 0.0;
    for (int c = 0; c < classes; ++c)
        sum += p[c] = std::exp(double(logits[c]) - largest);
    for (double& v : p)
        v /= sum;
    return p;
}

// Most probable first; equal ones by text, so that the order never depends
// on how they were found.
void sortbeams(std::vector<beam>& beams)
{
    std::sort(beams.begin(), beams.end(), [](const beam& a, const beam& b) {
        return a.total() != b.total() ? a.total() > b.total() : a.text < b.text;
    });
}

}  // namespace

std::vector<alternative> decodetexts(const cv::Mat& scores)
{
    CV_Assert(scores.type() == CV_32F && scores.cols == classes && scores.rows > 0);
    std::vector<beam> kept{{"", 1.0, 0.0}};
    for (int step = 0; step < scores.rows; ++step) {
        const std::vector<double> p = softmax(scores.ptr<float>(step));
        const std::vector<int> likely = likelycharacters(p);
        beams next;
        for (const beam& b : kept) {
            next.find(b.text).blank += b.total() * p[0];
            for (int c : likely) {
                const char character = alphabet[c - 1];
                if (!b.text.empty() && b.text.back() == character) {
                    // A repeat joins the last character unless a blank parts them.
                    next.find(b.text).character += b.character * p[c];
                    next.find(b.text + character).character += b.blank * p[c];
                } else {
                    next.find(b.text + character).character += b.total() * p[c];
                }
            }
        }
        kept = std::move(next.list());
        sortbeams(kept);
        if (kept.size() > beamwidth)
            kept.resize(beamwidth);
    }
    std::vector<alternative> texts;
    for (const beam& b : kept) {
        if (texts.size() == mostalternatives)
            break;
        texts.push_back({b.text, static_cast<float>(std::min(1.0, b.total()))});
    }
    return texts;
}

}  // namespace platereader

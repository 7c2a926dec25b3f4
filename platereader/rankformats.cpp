#include "platereader/stages.h"

#include <algorithm>
#include <cctype>

namespace platereader {
namespace {

// Brazil's plates: the older grey ones and Mercosul's (L a letter, N a digit).
constexpr const char* brazilformats[] = {"LLLNNNN", "LLLNLNN"};
// The letters and digits that the network mistakes for each other on
// photographed plates, as letter then digit.
constexpr const char* lookalikes[] = {"O0", "D0", "I1", "S5", "B8", "Z2"};
// Without a region, a fitting alternative takes the lead only when it is at
// least this share as probable as the best text: other countries' plates of
// 7 characters (Polish WA56660, Czech 1AB2345) have less probable
// alternatives that fit (WAS6660, IAB2345). Chosen on the validation
// pictures: it mends Brazilian readings and spoils none of the others.
constexpr float leastshare = 0.25f;

bool fits(const std::string& text, const char* format)
{
    if (text.size() != std::char_traits<char>::length(format))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (format[i] == 'L' ? !std::isupper(c) : !std::isdigit(c))
            return false;
    }
    return true;
}

bool fitsbrazil(const alternative& a)
{
    return std::any_of(std::begin(brazilformats), std::end(brazilformats),
                       [&](const char* format) { return fits(a.text, format); });
}

bool looksalike(char a, char b)
{
    return a == b || std::any_of(std::begin(lookalikes), std::end(lookalikes), [&](const char* pair) {
               return (a == pair[0] && b == pair[1]) || (a == pair[1] && b == pair[0]);
           });
}

// The same text but for characters that look alike.
bool looksalike(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return looksalike(x, y);
           });
}

}  // namespace

std::vector<alternative> rankformats(std::vector<alternative> texts, region formats)
{
    if (texts.empty())
        return texts;
    if (formats == region::br) {
        std::stable_partition(texts.begin(), texts.end(), fitsbrazil);
    } else if (formats == region::any && texts.front().text.size() == 7 && !fitsbrazil(texts.front())) {
        const alternative& best = texts.front();
        const auto mended = std::find_if(texts.begin(), texts.end(), [&](const alternative& a) {
            return fitsbrazil(a) && looksalike(a.text, best.text);
        });
        if (mended != texts.end() && mended->confidence >= leastshare * best.confidence)
            std::rotate(texts.begin(), mended, mended + 1);
    }
    return texts;
}

}  // namespace platereader

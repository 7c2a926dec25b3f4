#include "platereader/stages.h"

#include <algorithm>
#include <cctype>

namespace platereader {
namespace {

// Brazil's plates: the older grey ones and Mercosul's (L a letter, N a digit).
constexpr const char* brazilformats[] = {"LLLNNNN", "LLLNLNN"};
// Without a region, a fitting alternative takes the lead only when it is at
// least this share as probable as the best text: other countries' plates of
// 7 characters (Czech 1AB2345) have unlikely alternatives that fit (IAB2345).
constexpr float leastshare = 0.1f;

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

}  // namespace

std::vector<alternative> rankformats(std::vector<alternative> texts, region formats)
{
    if (texts.empty())
        return texts;
    if (formats == region::br) {
        std::stable_partition(texts.begin(), texts.end(), fitsbrazil);
    } else if (formats == region::any && texts.front().text.size() == 7 && !fitsbrazil(texts.front())) {
        const auto fitting = std::find_if(texts.begin(), texts.end(), fitsbrazil);
        if (fitting != texts.end() && fitting->confidence >= leastshare * texts.front().confidence)
            std::rotate(texts.begin(), fitting, fitting + 1);
    }
    return texts;
}

}  // namespace platereader

#include "platereader/stages.h"

#include <algorithm>
#include <cctype>

namespace platereader {
namespace {

// Brazil's plates: the older grey ones and Mercosul's (L a letter, N a digit).
constexpr const char* brazilformats[] = {"LLLNNNN", "LLLNLNN"};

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
        if (fitting != texts.end())
            std::rotate(texts.begin(), fitting, fitting + 1);
    }
    return texts;
}

}  // namespace platereader

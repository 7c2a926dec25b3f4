#include "platereader/stages.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace platereader {
namespace {

// A plate format: one letter per character, L a letter, N a digit.
struct plateformat {
    region where;
    const char* pattern;
};
// The formats that most of a region's passenger plates follow, from the
// registration rules in use (an example of each in the comment). Other
// plates of a region (vanity, specialty, older issues) are read as the
// network reads them.
constexpr plateformat plateformats[] = {
    // Brazil: the older grey plates and Mercosul's.
    {region::br, "LLLNNNN"},  // ABC1234
    {region::br, "LLLNLNN"},  // ABC1D23
    // The United States, by state.
    {region::us, "NLLLNNN"},  // California 1ABC234
    {region::us, "LLLNNNN"},  // Texas, New York, Pennsylvania, Ohio, Michigan, Georgia, North Carolina,
                              // Virginia, Washington, Arizona, Wisconsin ABC1234
    {region::us, "LLLLNN"},   // Florida ABC D12
    {region::us, "LNNNLL"},   // Florida's older A12 3BC
    {region::us, "LLNNNNN"},  // Illinois AB 12345
    {region::us, "LNNLLL"},   // New Jersey A12 BCD
    {region::us, "NLLLNN"},   // Massachusetts 1ABC23
    {region::us, "NLLNNNN"},  // Maryland 1AB2345
    {region::us, "LLNLNL"},   // Missouri AB1 C2D
    {region::us, "NNNLLL"},   // Minnesota, Oregon, Louisiana and the older issues of many states 123 ABC
    {region::us, "LLLNNN"},   // the newer issues of those and the older of others ABC 123
    // Europe: the countries whose plates have one fixed format.
    {region::eu, "LLNNLLL"},  // the United Kingdom LS15 EBC
    {region::eu, "LLNNNLL"},  // France and Italy AB-123-CD
    {region::eu, "NNNNLLL"},  // Spain 1234 BCD
    {region::eu, "NLLLNNN"},  // Belgium 1-ABC-234
    {region::eu, "NLNNNNN"},  // Czechia 1A2 3456
};
// The characters that the network mistakes for one another on photographed
// plates: two characters look alike when a group holds both. A format
// tells only letters from digits; the groups of letters alone (C G, M N W)
// let a fitting text differ by those as well.
constexpr const char* lookalikes[] = {"0ODQ", "1IL", "2Z", "4AL", "5SB", "6G", "8B", "CG", "MNW"};
// A fitting alternative takes the lead only when it is at least this share
// as probable as the best text: the readings of plates of formats not
// listed here (a Polish WA56660 read WA5666O, German, vanity plates) have
// less probable alternatives that fit (WAS6660). Chosen on the validation
// pictures among 0.01, 0.05, 0.1, 0.25 and 0.5: smaller shares spoil more
// rendered plates of other formats, 0.5 mends fewer Brazilian and US ones.
constexpr float leastshare = 0.25f;

bool fits(const std::string& text, const char* pattern)
{
    if (text.size() != std::char_traits<char>::length(pattern))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (pattern[i] == 'L' ? !std::isupper(c) : !std::isdigit(c))
            return false;
    }
    return true;
}

// Whether the text fits a format of the region (of any region for any).
bool fitsregion(const std::string& text, region formats)
{
    return std::any_of(std::begin(plateformats), std::end(plateformats), [&](const plateformat& f) {
        return (formats == region::any || f.where == formats) && fits(text, f.pattern);
    });
}

bool looksalike(char a, char b)
{
    return a == b || std::any_of(std::begin(lookalikes), std::end(lookalikes), [&](const char* group) {
               const std::string_view g(group);
               return g.find(a) != g.npos && g.find(b) != g.npos;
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
        std::stable_partition(texts.begin(), texts.end(),
                              [](const alternative& a) { return fitsregion(a.text, region::br); });
        return texts;
    }
    const alternative& best = texts.front();
    if (fitsregion(best.text, formats))
        return texts;
    const auto mended = std::find_if(texts.begin(), texts.end(), [&](const alternative& a) {
        return fitsregion(a.text, formats) && looksalike(a.text, best.text);
    });
    if (mended != texts.end() && mended->confidence >= leastshare * best.confidence)
        std::rotate(texts.begin(), mended, mended + 1);
    return texts;
}

}  // namespace platereader

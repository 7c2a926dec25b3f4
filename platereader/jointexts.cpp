#include "platereader/stages.h"

#include <algorithm>

namespace platereader {
namespace {

// The texts that can be a line of a two-line plate.
std::vector<alternative> linetexts(std::vector<alternative> texts)
{
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [](const alternative& a) { return a.text.size() < leastlinecharacters; }),
                texts.end());
    return texts;
}

}  // namespace

std::vector<alternative> jointexts(const std::vector<alternative>& top, const std::vector<alternative>& bottom)
{
    std::vector<alternative> joined;
    for (const alternative& t : linetexts(top))
        for (const alternative& b : linetexts(bottom))
            joined.push_back({t.text + b.text, t.confidence * b.confidence});
    std::stable_sort(joined.begin(), joined.end(),
                     [](const alternative& a, const alternative& b) { return a.confidence > b.confidence; });
    // Two pairs may join to one text (AB + C12, A + BC12): the first stands.
    std::vector<alternative> distinct;
    for (const alternative& a : joined)
        if (distinct.size() < mostalternatives &&
            std::none_of(distinct.begin(), distinct.end(), [&](const alternative& d) { return d.text == a.text; }))
            distinct.push_back(a);
    return distinct;
}

}  // namespace platereader

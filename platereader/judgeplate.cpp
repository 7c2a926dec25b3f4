#include "platereader/stages.h"

#include <algorithm>

namespace platereader {

std::vector<alternative> judgeplate(std::vector<alternative> texts)
{
    if (texts.empty() || texts.front().text.empty())
        return texts;
    // The most probable text judges, whichever a format ranked first.
    float best = 0.0f;
    for (const alternative& a : texts)
        if (!a.text.empty())
            best = std::max(best, a.confidence);
    if (best >= leastconfidence)
        return texts;
    // The empty text keeps its own probability, the network's that nothing
    // is written there (none when it was not read). Texts spread thinly over
    // many readings are lettering read unsurely, not a sure absence of it:
    // 1 less the best text's probability judged real plates no plate at 0.97
    // to 1.0.
    const auto empty = std::find_if(texts.begin(), texts.end(), [](const alternative& a) { return a.text.empty(); });
    const float nothing = empty == texts.end() ? 0.0f : empty->confidence;
    if (empty != texts.end())
        texts.erase(empty);
    texts.insert(texts.begin(), alternative{"", nothing});
    if (texts.size() > mostalternatives)
        texts.resize(mostalternatives);
    return texts;
}

}  // namespace platereader

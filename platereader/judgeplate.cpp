/*
 * Decides whether the texts read count as a plate, and puts an empty text first when none is
 * probable enough.
 */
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
    // An empty text further down goes first, so that the one inserted is the only one; a best of
    // 0.02 gives it 0.98.
    texts.erase(std::remove_if(texts.begin(), texts.end(), [](const alternative& a) { return a.text.empty(); }),
                texts.end());
    texts.insert(texts.begin(), alternative{"", 1.0f - best});
    if (texts.size() > mostalternatives)
        texts.resize(mostalternatives);
    return texts;
}

}  // namespace platereader

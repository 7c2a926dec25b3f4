/*
 * Holds the table of engines and the lookups over it. Callers get references and pointers into
 * that one table, and each entry's function pointers lead to the variant's own code, so code that
 * runs an engine needs no case for each variant.
 */
#include "platefindlib/engines.h"

#include "platefindv1/stages.h"
#include "platefindv2/stages.h"
#include "platefindv3/stages.h"

namespace platefind {

const std::vector<engine>& engines()
{
    // Built on the first call and constant from then on, which keeps the pointers findengine gives
    // out valid until the program ends.
    static const std::vector<engine> all = {
        // Variant 1's run with the clock's seed, or with the second given.
        {"v1", "dense vertical edges at full size, refined by flood fills", platefindv1::fileprefix,
         cv::Scalar(0, 160, 255),  // orange
         [](const cv::Mat& picture, std::optional<unsigned> second) {
             // The given second is wrapped in a clock that returns the same value at each call.
             return second ? platefindv1::findplates(picture, [s = *second] { return s; })
                           : platefindv1::findplates(picture);
         },
         false, nullptr},
        {"v2", "joined edge regions in a 320 x 240 copy, ranked by shape and colour",
         platefindv2::fileprefix, cv::Scalar(255, 200, 0),  // light blue
         [](const cv::Mat& picture, std::optional<unsigned>) { return platefindv2::findplates(picture); }, false,
         nullptr},
        {"v3", "a small neural network: finds the most plates", platefindv3::fileprefix,
         cv::Scalar(0, 200, 0),  // green
         [](const cv::Mat& picture, std::optional<unsigned>) { return platefindv3::findplates(picture); }, true,
         platefindv3::followplates},
    };
    return all;
}

const engine* findengine(std::string_view name)
{
    for (const engine& e : engines())
        if (name == e.name)
            return &e;
    return nullptr;
}

std::string enginenames(std::string_view last)
{
    const std::vector<engine>& all = engines();
    std::string names;
    // With " or " as last, the three entries give "v1, v2 or v3". The test for k == 0 comes first,
    // so a single name would get no separator.
    for (std::size_t k = 0; k < all.size(); ++k)
        names += std::string(k == 0 ? "" : k + 1 == all.size() ? last : ", ") + all[k].name;
    return names;
}

}  // namespace platefind

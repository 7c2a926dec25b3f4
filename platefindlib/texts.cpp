/*
 * Normalises plate texts and measures how far two of them differ, byte by byte.
 */
#include "platefindlib/texts.h"

#include <algorithm>
#include <vector>

namespace platefind {

std::string comparabletext(std::string text)
{
    std::replace(text.begin(), text.end(), 'O', '0');
    return text;
}

std::size_t editdistance(const std::string& a, const std::string& b)
{
    // One row of the distance table is enough: before round i, row[j] holds the distance from a's
    // first i - 1 characters to b's first j.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace platefind

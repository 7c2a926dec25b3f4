#include "plateview/engines.h"

namespace plateview {
namespace {

// The check boxes stand in one line under the image.
const QRect firstbox(24, 288, 97, 17);  // pixels in the client area
const int boxstep = 120;                // pixels from one box's left edge to the next one's

}  // namespace

const std::vector<enginerow>& enginetable()
{
    static const std::vector<enginerow> rows = [] {
        std::vector<enginerow> made;
        for (const platefind::engine& e : platefind::engines()) {
            const std::string name = std::string("platefind") + e.name;
            const int place = static_cast<int>(made.size());
            made.push_back({name, "lib" + name + ".so", &e, e.name, QString("Kasuta DLL ") + e.name,
                            firstbox.translated(boxstep * place, 0), place == 0});
        }
        return made;
    }();
    return rows;
}

}  // namespace plateview

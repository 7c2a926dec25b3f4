// The arrows of the step buttons, drawn here rather than shipped as images.
#pragma once

#include <QIcon>

namespace plateview {

inline constexpr int glyphsize = 16;  // pixels, both sides of an arrow

// A glyphsize x glyphsize arrow pointing left (Qt::LeftArrow) or right (Qt::RightArrow):
// red with a black outline, and for the disabled state a grey outline of it
// with a light shadow, on a transparent ground.
QIcon arrowglyph(Qt::ArrowType direction);

}  // namespace plateview

#pragma once
// Qt has no public image blur. Three successive box blurs approximate a
// Gaussian closely and cost the same whatever the radius.

#include <QImage>

#include <array>

namespace velmora::ui {

// Widths (odd) of the three boxes whose succession approximates `sigma`.
std::array<int, 3> boxSizesForGaussian(double sigma);

// Blurs `image` in place (converted to premultiplied ARGB32); edges extend.
void gaussianBlur(QImage &image, double sigma);

} // namespace velmora::ui

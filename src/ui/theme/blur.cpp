#include "theme/blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmora::ui {

std::array<int, 3> boxSizesForGaussian(double sigma)
{
    constexpr int n = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    if (lower < 1) lower = 1;
    const int upper = lower + 2;
    const double mIdeal = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) /
                          (-4.0 * lower - 4.0);
    const long m = std::lround(mIdeal);
    std::array<int, 3> sizes{};
    for (int i = 0; i < n; ++i) sizes[std::size_t(i)] = i < m ? lower : upper;
    return sizes;
}

namespace {

// One box pass along a line of `count` pixels `stride` apart, from src to dst.
void boxLine(const quint32 *src, quint32 *dst, int count, int stride, int radius)
{
    if (radius <= 0 || count <= 0) {
        for (int i = 0; i < count; ++i) dst[i * stride] = src[i * stride];
        return;
    }
    const int width = 2 * radius + 1;
    auto channel = [](quint32 px, int shift) { return int((px >> shift) & 0xFF); };
    int sum[4] = {0, 0, 0, 0};
    auto at = [&](int i) { return src[std::clamp(i, 0, count - 1) * stride]; };
    for (int i = -radius; i <= radius; ++i) {
        const quint32 px = at(i);
        for (int c = 0; c < 4; ++c) sum[c] += channel(px, c * 8);
    }
    for (int i = 0; i < count; ++i) {
        quint32 out = 0;
        for (int c = 0; c < 4; ++c) out |= quint32((sum[c] + width / 2) / width) << (c * 8);
        dst[i * stride] = out;
        const quint32 in = at(i + radius + 1);
        const quint32 leaving = at(i - radius);
        for (int c = 0; c < 4; ++c) sum[c] += channel(in, c * 8) - channel(leaving, c * 8);
    }
}

} // namespace

void gaussianBlur(QImage &image, double sigma)
{
    if (sigma <= 0 || image.isNull()) return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    std::vector<quint32> buffer(std::size_t(w) * std::size_t(h));
    std::vector<quint32> line(std::size_t(std::max(w, h)));
    std::vector<quint32> out(line.size());
    const auto sizes = boxSizesForGaussian(sigma);
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        std::copy(row, row + w, buffer.begin() + std::ptrdiff_t(y) * w);
    }
    for (int size : sizes) {
        const int radius = (size - 1) / 2;
        for (int y = 0; y < h; ++y) {
            quint32 *row = buffer.data() + std::ptrdiff_t(y) * w;
            std::copy(row, row + w, line.begin());
            boxLine(line.data(), row, w, 1, radius);
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) line[std::size_t(y)] = buffer[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            boxLine(line.data(), out.data(), h, 1, radius);
            for (int y = 0; y < h; ++y) buffer[std::size_t(y) * std::size_t(w) + std::size_t(x)] = out[std::size_t(y)];
        }
    }
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(buffer.begin() + std::ptrdiff_t(y) * w, buffer.begin() + std::ptrdiff_t(y + 1) * w, row);
    }
}

} // namespace velmora::ui

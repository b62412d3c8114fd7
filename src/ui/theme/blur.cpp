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

int channel(quint32 px, int c) { return int((px >> (c * 8)) & 0xFF); }

// The rounded mean of a box: (sum + width / 2) / width, with a multiply in
// place of the division; exact for every sum a box of 8-bit values reaches.
class BoxMean {
public:
    explicit BoxMean(int width) : m_half(width / 2), m_factor((quint64(1) << 32) / quint64(width) + 1) {}
    quint32 operator()(int sum) const { return quint32((quint64(sum + m_half) * m_factor) >> 32); }
    quint32 pixel(const int *sums) const
    {
        return (*this)(sums[0]) | (*this)(sums[1]) << 8 | (*this)(sums[2]) << 16 | (*this)(sums[3]) << 24;
    }

private:
    int m_half;
    quint64 m_factor;
};

// One box pass along a row of `count` pixels, from src to dst.
void boxRow(const quint32 *src, quint32 *dst, int count, int radius)
{
    const BoxMean mean(2 * radius + 1);
    int sum[4] = {0, 0, 0, 0};
    auto at = [&](int i) { return src[std::clamp(i, 0, count - 1)]; };
    for (int i = -radius; i <= radius; ++i)
        for (int c = 0; c < 4; ++c) sum[c] += channel(at(i), c);
    for (int i = 0; i < count; ++i) {
        dst[i] = mean.pixel(sum);
        const quint32 in = at(i + radius + 1);
        const quint32 leaving = at(i - radius);
        for (int c = 0; c < 4; ++c) sum[c] += channel(in, c) - channel(leaving, c);
    }
}

// One box pass down every column of a w × h image at once, row after row, so
// that memory is read in order; from src to dst.
void boxColumns(const quint32 *src, quint32 *dst, int w, int h, int radius)
{
    const BoxMean mean(2 * radius + 1);
    std::vector<int> sums(std::size_t(w) * 4, 0);
    auto row = [&](int y) { return src + std::ptrdiff_t(std::clamp(y, 0, h - 1)) * w; };
    for (int i = -radius; i <= radius; ++i) {
        const quint32 *r = row(i);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) sums[std::size_t(x) * 4 + std::size_t(c)] += channel(r[x], c);
    }
    for (int y = 0; y < h; ++y) {
        quint32 *out = dst + std::ptrdiff_t(y) * w;
        const quint32 *in = row(y + radius + 1);
        const quint32 *leaving = row(y - radius);
        for (int x = 0; x < w; ++x) {
            int *sum = sums.data() + std::size_t(x) * 4;
            out[x] = mean.pixel(sum);
            for (int c = 0; c < 4; ++c) sum[c] += channel(in[x], c) - channel(leaving[x], c);
        }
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
    std::vector<quint32> pixels(std::size_t(w) * std::size_t(h));
    std::vector<quint32> across(pixels.size());
    for (int y = 0; y < h; ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(image.constScanLine(y));
        std::copy(row, row + w, pixels.begin() + std::ptrdiff_t(y) * w);
    }
    for (int size : boxSizesForGaussian(sigma)) {
        const int radius = (size - 1) / 2;
        for (int y = 0; y < h; ++y)
            boxRow(pixels.data() + std::ptrdiff_t(y) * w, across.data() + std::ptrdiff_t(y) * w, w, radius);
        boxColumns(across.data(), pixels.data(), w, h, radius);
    }
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<quint32 *>(image.scanLine(y));
        std::copy(pixels.begin() + std::ptrdiff_t(y) * w, pixels.begin() + std::ptrdiff_t(y + 1) * w, row);
    }
}

} // namespace velmora::ui

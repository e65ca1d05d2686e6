#include "image/fill_no_data.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

void fillNoData(typed_image<float>& image, float no_data) {
    const std::size_t w = image.width, h = image.height;
    if (image.data == nullptr || w == 0 || h == 0 || image.channels != 1) return;
    bool missing = false, valid = false;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) (image.row(y)[x] == no_data ? missing : valid) = true;
    // Without any valid sample there is nothing to interpolate from.
    if (!missing || !valid) return;

    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    typed_image<float> coarse(cw, ch, 1);
    for (std::size_t y = 0; y < ch; ++y)
        for (std::size_t x = 0; x < cw; ++x) {
            double sum = 0;
            int count = 0;
            for (std::size_t dy = 0; dy < 2; ++dy)
                for (std::size_t dx = 0; dx < 2; ++dx) {
                    const std::size_t sx = 2 * x + dx, sy = 2 * y + dy;
                    if (sx >= w || sy >= h) continue;
                    const float v = image.row(sy)[sx];
                    if (v == no_data) continue;
                    sum += v;
                    ++count;
                }
            coarse.row(y)[x] = count ? static_cast<float>(sum / count) : no_data;
        }
    fillNoData(coarse, no_data);

    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float& v = image.row(y)[x];
            if (v != no_data) continue;
            // Centre of the fine sample in coarse sample coordinates.
            const double cx = std::max(0.0, std::min(double(cw - 1), (x + 0.5) / 2 - 0.5));
            const double cy = std::max(0.0, std::min(double(ch - 1), (y + 0.5) / 2 - 0.5));
            const auto x0 = static_cast<std::size_t>(cx), y0 = static_cast<std::size_t>(cy);
            const std::size_t x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
            const double fx = cx - double(x0), fy = cy - double(y0);
            const float* r0 = coarse.row(y0);
            const float* r1 = coarse.row(y1);
            v = static_cast<float>((1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) +
                                   fy * ((1 - fx) * r1[x0] + fx * r1[x1]));
        }
}

}  // namespace quarvel

#include "align/harris_detector.h"

#include "image/ops/kernels/decimation.h"
#include "image/ops/kernels/separable_filter.h"

#include <cmath>
#include <limits>
#include <vector>

namespace quarvel {

Harris::Harris(int factor, double threshold, double k)
    : factor_(factor), k_(static_cast<float>(k)), threshold_(static_cast<float>(threshold)) {}

bool Harris::init(int width, int height) {
    width_ = width;
    height_ = height;
    const int f = factor_ < 1 ? 1 : factor_;
    grid_width_ = width / f;
    grid_height_ = height / f;
    return true;
}

bool Harris::detect(
    const uint8_t* data, size_t stride, size_t width, size_t height, FeatureSet& out) {
    std::vector<float> copy(width * height);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            copy[y * width + x] = static_cast<float>(data[y * stride + x]) * 0.003921569f;
        }
    }
    return detect(copy.data(), width, width, height, out);
}

bool Harris::detect(
    const float* data, size_t stride, size_t width, size_t height, FeatureSet& out) {
    const size_t limit = static_cast<size_t>(std::numeric_limits<int>::max());
    if (width > limit || height > limit) return false;
    if (!init(static_cast<int>(width), static_cast<int>(height))) return false;
    const size_t w = static_cast<size_t>(grid_width_);
    const size_t h = static_cast<size_t>(grid_height_);
    const size_t f = static_cast<size_t>(factor_ < 1 ? 1 : factor_);
    out.clear();
    out.width = w;
    out.height = h;
    if (w == 0 || h == 0) return true;

    std::vector<float> grid(w * h), ix(w * h), iy(w * h), ixx(w * h), ixy(w * h), iyy(w * h);
    for (size_t y = 0; y < h; ++y) {
        const float* src = data + y * f * stride;
        float* dst = grid.data() + y * w;
        for (size_t x = 0; x < w; ++x) dst[x] = src[x * f];
    }
    const float derivative[3] = {-0.5f, 0.0f, 0.5f};
    const float third = 1.0f / 3.0f;
    const float box[3] = {third, third, third};
    if (!filterSeparable(grid.data(), w, ix.data(), w, w, h, 1, derivative, 3, box, 3, true) ||
        !filterSeparable(grid.data(), w, iy.data(), w, w, h, 1, box, 3, derivative, 3, true)) {
        return false;
    }
    const int wi = static_cast<int>(w);
    const int hi = static_cast<int>(h);
    multiply32f(ix.data(), wi, ix.data(), wi, ixx.data(), wi, wi, hi);
    multiply32f(ix.data(), wi, iy.data(), wi, ixy.data(), wi, wi, hi);
    multiply32f(iy.data(), wi, iy.data(), wi, iyy.data(), wi, wi, hi);

    float taps[21];
    double sum = 0.0;
    for (int i = -10; i <= 10; ++i) {
        taps[i + 10] = static_cast<float>(std::exp(i * i * -0.08680555210621282));
        sum += taps[i + 10];
    }
    for (float& t : taps) t = static_cast<float>(t / sum);
    for (std::vector<float>* product : {&ixx, &ixy, &iyy}) {
        if (!filterSeparable(
                product->data(), w, product->data(), w, w, h, 1, taps, 21, taps, 21, true)) {
            return false;
        }
    }
    // The response reuses the grid buffer.
    std::vector<float>& r = grid;
    for (size_t i = 0; i < w * h; ++i) {
        const float sxx = (ixx[i] * 1.12f) * 1.12f;
        const float syy = (iyy[i] * 1.12f) * 1.12f;
        const float sxy = (ixy[i] * 1.12f) * 1.12f;
        r[i] = (sxx * syy - sxy * sxy) - ((sxx + syy) * k_) * (sxx + syy);
    }
    auto R = [&](int row, int col) { return r[static_cast<size_t>(row) * w + col]; };

    for (int row0 = 1; row0 < hi - 2; row0 += 2) {
        for (int col0 = 1; col0 < wi - 2; col0 += 2) {
            int row = row0;
            int col = col0;
            float m = R(row0, col0);
            const int offsets[3][2] = {{0, 1}, {1, 0}, {1, 1}};
            for (const auto& o : offsets) {
                const float v = R(row0 + o[0], col0 + o[1]);
                if (v > m) {
                    m = v;
                    row = row0 + o[0];
                    col = col0 + o[1];
                }
            }
            if (m < threshold_) continue;
            const int ry = row == row0 + 1 ? row + 1 : row - 1;
            const int cx = col == col0 + 1 ? col + 1 : col - 1;
            if (R(ry, col - 1) > m || R(ry, col) > m || R(ry, col + 1) > m || R(row - 1, cx) > m ||
                R(row, cx) > m || R(row + 1, cx) > m) {
                continue;
            }
            const float dxx = R(row, col + 1) + R(row, col - 1) - 2.0f * m;
            const float dyy = R(row + 1, col) + R(row - 1, col) - 2.0f * m;
            const float dxy = (R(row + 1, col + 1) - R(row + 1, col - 1) - R(row - 1, col + 1) +
                               R(row - 1, col - 1)) *
                              0.25f;
            const float det = dxx * dyy - dxy * dxy;
            if (det == 0.0f) continue;
            const float gx = (R(row, col + 1) - R(row, col - 1)) * 0.5f;
            const float gy = (R(row + 1, col) - R(row - 1, col)) * 0.5f;
            const float inv = 1.0f / det;
            const float ox = (dxy * gy - dyy * gx) * inv;
            if (std::fabs(ox) > 1.0f) continue;
            const float oy = (dxy * gx - dxx * gy) * inv;
            if (std::fabs(oy) > 1.0f) continue;
            KeyPoint k;
            k.x = static_cast<float>(col) + ox + 0.5f;
            k.y = static_cast<float>(row) + oy + 0.5f;
            k.scale = 2.4f;
            k.angle = -1.0f;
            k.response = m;
            k.octave = 0;
            k.level = 1;
            k.group = 0;
            out.pushBack(k, nullptr);
        }
    }
    const float s = factor_ == 0 ? 0.5f : static_cast<float>(factor_);
    KeyPoint* points = out.points();
    for (size_t i = 0; i < out.count(); ++i) {
        points[i].x = (points[i].x - 0.5f) * s + 0.5f;
        points[i].y = (points[i].y - 0.5f) * s + 0.5f;
        points[i].scale *= s;
    }
    return true;
}

}  // namespace quarvel

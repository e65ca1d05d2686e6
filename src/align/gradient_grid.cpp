#include "align/gradient_grid.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Scales the row to unit length; a zero row stays zero.
void normalise(float* row, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += row[i] * row[i];
    if (!(sum > 0.0f)) return;
    const float inv = static_cast<float>(1.0 / std::sqrt(static_cast<double>(sum)));
    for (int i = 0; i < n; ++i) row[i] *= inv;
}

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

GradientGrid::GradientGrid(int grid_size, int orientation_bins)
    : grid_size_(grid_size), orientation_bins_(orientation_bins) {
    if (grid_size < 1 || grid_size > 16 || orientation_bins < 1 || orientation_bins > 64) {
        throw std::invalid_argument("Invalid gradient grid size");
    }
    length_ = grid_size * grid_size * orientation_bins;
    const int S = 4 * grid_size;
    offsets_.resize(static_cast<size_t>(S));
    for (int c = 0; c < S; ++c) {
        offsets_[static_cast<size_t>(c)] =
            (static_cast<float>(c) - 2.0f * static_cast<float>(grid_size) + 0.5f) * 0.25f;
    }
    sample_weights_.resize(static_cast<size_t>(S) * S);
    const float denom = static_cast<float>(grid_size * grid_size) * 0.5f;
    for (int r = 0; r < S; ++r) {
        for (int c = 0; c < S; ++c) {
            const float u = offsets_[static_cast<size_t>(c)];
            const float v = offsets_[static_cast<size_t>(r)];
            sample_weights_[static_cast<size_t>(r) * S + c] =
                static_cast<float>(std::exp(static_cast<double>(-(u * u + v * v) / denom)));
        }
    }
}

void GradientGrid::describeOne(const float* image,
                               size_t stride,
                               size_t width,
                               size_t height,
                               float x,
                               float y,
                               float scale,
                               float angle,
                               float* row) const {
    std::memset(row, 0, static_cast<size_t>(length_) * sizeof(float));
    const float h = 3.0f * scale;
    const double sin_t = std::sin(static_cast<double>(angle));
    const double cos_t = std::cos(static_cast<double>(angle));
    const float hc = static_cast<float>(h * cos_t);
    const float hs = static_cast<float>(h * sin_t);
    const int S = 4 * grid_size_;
    const int G = grid_size_;
    const int64_t w = static_cast<int64_t>(width);
    const int64_t ht = static_cast<int64_t>(height);
    // Samples are held one pixel inside the level so the gradient taps stay inside; a level under
    // three pixels wide is clamped to its own pixels.
    auto at = [&](int64_t col, int64_t r) {
        return image[static_cast<size_t>(clampTo(r, 0, ht - 1)) * stride +
                     static_cast<size_t>(clampTo(col, 0, w - 1))];
    };
    const float bin_factor = static_cast<float>(orientation_bins_ / kTwoPi);
    const float centre = static_cast<float>(G + 1) / 2.0f;
    for (int r = 0; r < S; ++r) {
        const float v = offsets_[static_cast<size_t>(r)];
        for (int c = 0; c < S; ++c) {
            const float u = offsets_[static_cast<size_t>(c)];
            int64_t xs = static_cast<int64_t>(hc * u + x + hs * v);
            int64_t ys = static_cast<int64_t>(hc * v + y - hs * u);
            if (xs <= 0) xs = 1;
            if (xs > w - 2) xs = w - 2;
            if (ys <= 0) ys = 1;
            if (ys > ht - 2) ys = ht - 2;
            const float dx = at(xs + 1, ys) - at(xs - 1, ys);
            const float dy = at(xs, ys - 1) - at(xs, ys + 1);
            const float m = std::sqrt(dx * dx + dy * dy);
            if (m == 0.0f) continue;
            float a = static_cast<float>(
                std::atan2(static_cast<double>(dy), static_cast<double>(dx)) - angle);
            if (a < 0.0f) a += static_cast<float>(kTwoPi);
            const float weight = sample_weights_[static_cast<size_t>(r) * S + c] * m;
            float o = std::fmod(a * bin_factor, static_cast<float>(orientation_bins_));
            if (o < 0.0f) o += static_cast<float>(orientation_bins_);
            int b0 = static_cast<int>(o);
            if (b0 >= orientation_bins_) b0 = 0;
            const int b1 = b0 + 1 == orientation_bins_ ? 0 : b0 + 1;
            const float f = o - static_cast<float>(b0);
            const float row_pos = v + centre;
            const float col_pos = u + centre;
            const int r0 = static_cast<int>(row_pos);
            const int c0 = static_cast<int>(col_pos);
            const float fr = row_pos - static_cast<float>(r0);
            const float fc = col_pos - static_cast<float>(c0);
            const int cell_rows[4] = {r0 - 1, r0 - 1, r0, r0};
            const int cell_cols[4] = {c0 - 1, c0, c0 - 1, c0};
            const float cell_weights[4] = {
                (1 - fr) * (1 - fc), (1 - fr) * fc, fr * (1 - fc), fr * fc};
            for (int k = 0; k < 4; ++k) {
                if (cell_rows[k] < 0 || cell_rows[k] >= G || cell_cols[k] < 0 ||
                    cell_cols[k] >= G) {
                    continue;
                }
                float* cell = row + (cell_rows[k] * G + cell_cols[k]) * orientation_bins_;
                cell[b0] += weight * (1 - f) * cell_weights[k];
                cell[b1] += weight * f * cell_weights[k];
            }
        }
    }
    normalise(row, length_);
    for (int i = 0; i < length_; ++i) row[i] = row[i] > 0.2f ? 0.2f : row[i];
    normalise(row, length_);
}

void GradientGrid::describe(const GaussianPyramid& pyramid, const FeatureSet& in, FeatureSet& out) {
    out.clear();
    out.width = in.width;
    out.height = in.height;
    out.scale = in.scale;
    const size_t n = in.count();
    out.resize(n, static_cast<size_t>(length_));
    const auto& octaves = pyramid.octaves();
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (count > 64)
    for (std::int64_t i = 0; i < count; ++i) {
        const KeyPoint& p = in.points()[i];
        float* row = out.row(static_cast<size_t>(i));
        out.points()[i] = p;
        if (p.octave < 0 || static_cast<size_t>(p.octave) >= octaves.size()) {
            std::memset(row, 0, static_cast<size_t>(length_) * sizeof(float));
            continue;
        }
        const GaussianPyramid::Octave& octave = octaves[static_cast<size_t>(p.octave)];
        if (p.level < 0 || static_cast<size_t>(p.level) >= octave.levelCount) {
            std::memset(row, 0, static_cast<size_t>(length_) * sizeof(float));
            continue;
        }
        describeOne(octave.level(static_cast<size_t>(p.level)),
                    octave.stride,
                    octave.width,
                    octave.height,
                    p.x,
                    p.y,
                    p.scale,
                    p.angle,
                    row);
    }
}

}  // namespace quarvel

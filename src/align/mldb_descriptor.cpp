#include "align/mldb_descriptor.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

int64_t clampTo(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

MLDB::MLDB(int channels, int pattern_size)
    : channels_(channels < 1 ? 1 : (channels > 3 ? 3 : channels)),
      pattern_size_(pattern_size < 1 ? 1 : pattern_size) {}

int MLDB::descriptorSize() const {
    return (channels_ * (6 + 36 + 120) + 7) / 8;
}

void MLDB::compareCells(const float* values, int cells, uint8_t* row, int& counter) const {
    for (int k = 0; k < channels_; ++k) {
        for (int i = 0; i < cells - 1; ++i) {
            for (int j = i + 1; j < cells; ++j) {
                if (values[i * channels_ + k] > values[j * channels_ + k]) {
                    row[counter >> 3] |= static_cast<uint8_t>(1u << (counter & 7));
                }
                ++counter;
            }
        }
    }
}

void MLDB::gridValues(const float* image,
                      size_t stride,
                      size_t width,
                      size_t height,
                      float* values,
                      float x,
                      float y,
                      float scale,
                      float phi,
                      int grid) const {
    const int P = pattern_size_;
    const int d = (2 * P + grid - 1) / grid;
    const int64_t r = static_cast<int64_t>(scale + 0.5f);
    const float cs = std::cos(phi);
    const float sn = std::sin(phi);
    const int64_t w = static_cast<int64_t>(width);
    const int64_t h = static_cast<int64_t>(height);
    // Pattern positions are held r pixels inside the level so the gradient taps stay inside;
    // a level narrower than the pattern's step is clamped to its own pixels instead.
    auto at = [&](int64_t col, int64_t row) {
        return image[static_cast<size_t>(clampTo(row, 0, h - 1)) * stride +
                     static_cast<size_t>(clampTo(col, 0, w - 1))];
    };
    for (int a = 0; a < grid; ++a) {
        for (int b = 0; b < grid; ++b) {
            float sums[3] = {0.0f, 0.0f, 0.0f};
            for (int v = -P + a * d; v < -P + (a + 1) * d; ++v) {
                for (int u = -P + b * d; u < -P + (b + 1) * d; ++u) {
                    const float fu = static_cast<float>(u);
                    const float fv = static_cast<float>(v);
                    int64_t col = static_cast<int64_t>((fu * cs - fv * sn) * scale + x);
                    int64_t row = static_cast<int64_t>((fu * sn + fv * cs) * scale + y);
                    if (col < r) col = r;
                    if (col > w - r - 1) col = w - r - 1;
                    if (row < r) row = r;
                    if (row > h - r - 1) row = h - r - 1;
                    const float I = at(col, row);
                    sums[0] += I;
                    if (channels_ > 1) {
                        const float dx = at(col + r, row) - at(col - r, row);
                        const float dy = at(col, row + r) - at(col, row - r);
                        if (channels_ == 2) {
                            sums[1] += std::sqrt(dx * dx + dy * dy);
                        } else {
                            sums[1] += dx * cs + dy * sn;
                            sums[2] += dy * cs - dx * sn;
                        }
                    }
                }
            }
            float* cell = values + (a * grid + b) * channels_;
            for (int k = 0; k < channels_; ++k) cell[k] = sums[k];
        }
    }
}

void MLDB::describeOne(const float* image,
                       size_t stride,
                       size_t width,
                       size_t height,
                       uint8_t* row,
                       float x,
                       float y,
                       float scale,
                       float phi) const {
    float values[16 * 3];
    int counter = 0;
    for (int grid = 2; grid <= 4; ++grid) {
        gridValues(image, stride, width, height, values, x, y, scale, phi, grid);
        compareCells(values, grid * grid, row, counter);
    }
}

void MLDB::describe(const GaussianPyramid& pyramid, const FeatureSet& in, Keypoints& out) {
    const size_t n = in.count();
    const size_t size = static_cast<size_t>(descriptorSize());
    out.clear();
    out.descriptorSize = size;
    out.width = in.width;
    out.height = in.height;
    out.points.assign(n, Keypoints::Point());
    out.descriptors.assign(n * size, 0);
    std::vector<int32_t> groups(n, 0);
    const float b = pyramid.downscale() == 0 ? 0.5f : static_cast<float>(pyramid.downscale());
    const auto& octaves = pyramid.octaves();
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(static) if (count > 64)
    for (std::int64_t i = 0; i < count; ++i) {
        const KeyPoint& p = in.points()[i];
        if (p.octave < 0 || static_cast<size_t>(p.octave) >= octaves.size()) continue;
        const GaussianPyramid::Octave& octave = octaves[static_cast<size_t>(p.octave)];
        if (p.level < 0 || static_cast<size_t>(p.level) >= octave.levelCount) continue;
        describeOne(octave.level(static_cast<size_t>(p.level)),
                    octave.stride,
                    octave.width,
                    octave.height,
                    out.descriptors.data() + static_cast<size_t>(i) * size,
                    p.x,
                    p.y,
                    p.scale,
                    -p.angle);
        const float f = static_cast<float>(1u << (p.octave > 30 ? 30 : p.octave)) * b;
        out.points[static_cast<size_t>(i)] = {
            (p.x - 0.5f) * f + 0.5f, (p.y - 0.5f) * f + 0.5f, p.scale * f, p.response};
        groups[static_cast<size_t>(i)] = p.group;
    }
    out.groupBy(groups);
    out.descriptorKind = Keypoints::kBinaryDescriptors;
}

}  // namespace quarvel

#include "align/histogram_orienter.h"

#include "core/parallel.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace quarvel {

namespace {
constexpr int kBins = 36;
constexpr int kMaxRadius = 20;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

size_t HistogramOrienter::orientations(const float* image,
                                       size_t stride,
                                       size_t width,
                                       size_t height,
                                       float x,
                                       float y,
                                       float scale,
                                       float* angles,
                                       size_t max_angles) {
    const float sigma = 1.5f * scale;
    int r = static_cast<int>(3.0f * sigma + 0.5f);
    if (r > kMaxRadius) r = kMaxRadius;
    if (!(x >= 0.0f && y >= 0.0f) || r < 0) return 0;
    const int64_t x0 = static_cast<int64_t>(x);
    const int64_t y0 = static_cast<int64_t>(y);
    if (r >= x0 || r >= y0 || x0 + r + 1 >= static_cast<int64_t>(width) ||
        y0 + r + 1 >= static_cast<int64_t>(height)) {
        return 0;
    }
    float weights[2 * kMaxRadius + 1];
    const float denom = 2.0f * sigma * sigma;
    for (int i = -r; i <= r; ++i) {
        weights[i + r] = static_cast<float>(std::exp(static_cast<double>(-(i * i) / denom)));
    }
    float hist[kBins] = {};
    for (int dy = -r; dy <= r; ++dy) {
        const float* row = image + static_cast<size_t>(y0 + dy) * stride;
        for (int dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r) continue;
            const size_t col = static_cast<size_t>(x0 + dx);
            const float gx = row[col + 1] - row[col - 1];
            const float gy = row[col - stride] - row[col + stride];
            const float magnitude = std::sqrt(gx * gx + gy * gy);
            const double direction = std::atan2(static_cast<double>(gy), static_cast<double>(gx));
            int bin = static_cast<int>(static_cast<float>(direction + kPi) * 5.729578f + 0.5f);
            if (bin >= kBins) bin = 0;
            hist[bin] += weights[dx + r] * weights[dy + r] * magnitude;
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        float before[kBins];
        for (int i = 0; i < kBins; ++i) before[i] = hist[i];
        for (int i = 0; i < kBins; ++i) {
            hist[i] = 0.25f * before[(i + kBins - 1) % kBins] + 0.5f * before[i] +
                      0.25f * before[(i + 1) % kBins];
        }
    }
    float m = 0.0f;
    for (float v : hist) m = v > m ? v : m;
    size_t found = 0;
    for (int i = 0; i < kBins && found < max_angles; ++i) {
        const float h = hist[i];
        const float a = hist[(i + kBins - 1) % kBins];
        const float b = hist[(i + 1) % kBins];
        if (!(h > a && h > b && h >= 0.8f * m)) continue;
        float p = static_cast<float>(i) + 0.5f * (a - b) / (a + b - 2.0f * h);
        if (p < 0.0f) p += kBins;
        if (p >= kBins) p -= kBins;
        angles[found++] = p * 0.17453292f - static_cast<float>(kPi);
    }
    return found;
}

void HistogramOrienter::orient(const GaussianPyramid& pyramid, FeatureSet& points) {
    FeatureSet result;
    result.width = points.width;
    result.height = points.height;
    result.scale = points.scale;
    const std::int64_t count = static_cast<std::int64_t>(points.count());
    const auto& octaves = pyramid.octaves();
    std::atomic<bool> stop{false};
    // Each thread fills the set of its own contiguous block; the blocks are joined in order, so
    // the result does not depend on the thread count or timing.
    std::vector<FeatureSet> locals(static_cast<size_t>(maxThreadCount()));
#pragma omp parallel if (count > 64)
    {
        const std::int64_t threads = teamSize();
        const std::int64_t per = (count + threads - 1) / threads;
        const std::int64_t begin = per * threadIndex();
        const std::int64_t end = begin + per < count ? begin + per : count;
        FeatureSet& local = locals[static_cast<size_t>(threadIndex())];
        float angles[10];
        for (std::int64_t i = begin; i < end && !stop.load(std::memory_order_relaxed); ++i) {
            const KeyPoint& p = points.points()[i];
            if (p.octave < 0 || static_cast<size_t>(p.octave) >= octaves.size()) continue;
            const GaussianPyramid::Octave& octave = octaves[static_cast<size_t>(p.octave)];
            if (p.level < 0 || static_cast<size_t>(p.level) >= octave.levelCount) continue;
            const size_t n = orientations(octave.level(static_cast<size_t>(p.level)),
                                          octave.stride,
                                          octave.width,
                                          octave.height,
                                          p.x,
                                          p.y,
                                          p.scale,
                                          angles,
                                          10);
            try {
                for (size_t a = 0; a < n; ++a) {
                    KeyPoint copy = p;
                    copy.angle = angles[a];
                    local.pushBack(copy, nullptr);
                }
            } catch (const std::exception&) {
                stop.store(true);
            }
        }
    }
    if (stop.load()) throw std::bad_alloc();
    for (const FeatureSet& local : locals) result.append(local);
    points.swap(result);
}

}  // namespace quarvel

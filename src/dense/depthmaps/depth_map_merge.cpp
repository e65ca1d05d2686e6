#include "dense/depthmaps/depth_map_merge.h"

#include "core/exceptions.h"
#include "dense/depth_image.h"
#include "document/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

constexpr float kFarFromHoles = 1e6f;
// Below this many pixels a thread team costs more than it saves.
constexpr std::size_t kParallelPixels = 16384;

// One-dimensional squared distance transform (lower envelope of parabolas) of n values with a
// stride; v, z and tmp are scratch of n, n + 1 and n elements.
void distanceTransform1d(
    float* f, std::size_t n, std::size_t stride, int* v, float* z, float* tmp) {
    for (std::size_t i = 0; i < n; ++i) tmp[i] = f[i * stride];
    // Values are finite (at most 1e6), so every intersection s is finite and the loop below
    // stops at z[0] = -inf.
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -INFINITY;
    z[1] = INFINITY;
    auto intersection = [&](std::size_t q, std::size_t p) {
        return ((tmp[q] + float(q) * float(q)) - (tmp[p] + float(p) * float(p))) /
               (2.0f * (float(q) - float(p)));
    };
    for (std::size_t q = 1; q < n; ++q) {
        float s = intersection(q, static_cast<std::size_t>(v[k]));
        while (s <= z[k]) {
            --k;
            s = intersection(q, static_cast<std::size_t>(v[k]));
        }
        ++k;
        v[k] = static_cast<int>(q);
        z[k] = s;
        z[k + 1] = INFINITY;
    }
    k = 0;
    for (std::size_t q = 0; q < n; ++q) {
        while (z[k + 1] < float(q)) ++k;
        const auto p = static_cast<std::size_t>(v[k]);
        const float d = float(q) - float(p);
        f[q * stride] = d * d + tmp[p];
    }
}

}  // namespace

void holeDistanceWeights(const DepthMapView& map, float* out) {
    const std::size_t w = map.width, h = map.height;
    if (w == 0 || h == 0) return;
    for (std::size_t i = 0; i < w * h; ++i) out[i] = map.samples[i] == 0 ? 0.0f : kFarFromHoles;
    const std::size_t longest = std::max(w, h);
    const auto rows = static_cast<std::int64_t>(h);
    const auto columns = static_cast<std::int64_t>(w);
#pragma omp parallel if (w * h > kParallelPixels)
    {
        std::vector<int> v(longest);
        std::vector<float> z(longest + 1), tmp(longest);
#pragma omp for schedule(static)
        for (std::int64_t x = 0; x < columns; ++x)
            distanceTransform1d(out + x, h, w, v.data(), z.data(), tmp.data());
#pragma omp for schedule(static)
        for (std::int64_t y = 0; y < rows; ++y)
            distanceTransform1d(
                out + static_cast<std::size_t>(y) * w, w, 1, v.data(), z.data(), tmp.data());
    }
    const float scale = 50.0f / static_cast<float>(w);
    for (std::size_t i = 0; i < w * h; ++i)
        out[i] = std::min(1.0f, std::max(1e-6f, std::sqrt(out[i]) * scale));
}

void mergeDepthMaps(const std::vector<DepthMapView>& maps,
                    const std::vector<double>* baselines,
                    DepthMapBuffer& merged) {
    const std::size_t n = maps.size();
    if (n == 0) throw std::runtime_error("Empty depth maps list");
    if (baselines && baselines->size() != n) throw std::runtime_error("Wrong array size");
    const std::size_t width = maps[0].width, height = maps[0].height;
    for (const DepthMapView& m : maps)
        if (m.width != width || m.height != height || (width * height != 0 && !m.samples))
            throw std::runtime_error("Wrong depth dimensions");
    std::vector<std::vector<float>> quality(n);
    for (std::size_t i = 0; i < n; ++i) {
        quality[i].resize(width * height);
        holeDistanceWeights(maps[i], quality[i].data());
    }
    std::vector<float> weights(n, 1.0f);
    if (baselines)
        for (std::size_t i = 0; i < n; ++i) weights[i] = static_cast<float>((*baselines)[i]);
    const auto f = static_cast<float>(maps[0].calib.calibration.f);

    merged.resize(width, height);
    merged.calib = maps[0].calib;
    merged.transform = maps[0].transform;

    struct Candidate {
        float depth, quality, weight;
    };
    const auto pixels = static_cast<std::int64_t>(width * height);
#pragma omp parallel if (width * height > kParallelPixels)
    {
        std::vector<Candidate> candidates(n);
#pragma omp for schedule(dynamic, 100)
        for (std::int64_t p = 0; p < pixels; ++p) {
            float& out = merged.samples[static_cast<std::size_t>(p)];
            out = 0;
            std::size_t count = 0;
            float best = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const float d = maps[i].samples[p];
                if (d == 0) continue;
                candidates[count++] = {d, quality[i][static_cast<std::size_t>(p)], weights[i]};
                best = std::max(best, quality[i][static_cast<std::size_t>(p)]);
            }
            std::size_t m = 0;
            for (std::size_t i = 0; i < count; ++i)
                if (candidates[i].quality >= 0.5f * best) candidates[m++] = candidates[i];
            if (m == 0) continue;
            // Stable exchange sort by depth: at most one candidate per pair.
            for (std::size_t a = 1; a < m; ++a)
                for (std::size_t b = a; b > 0 && candidates[b].depth < candidates[b - 1].depth; --b)
                    std::swap(candidates[b], candidates[b - 1]);
            float total = 0;
            for (std::size_t i = 0; i < m; ++i) total += candidates[i].weight;
            std::size_t k = m - 1;
            float running = 0;
            for (std::size_t i = 0; i + 1 < m; ++i) {
                running += candidates[i].weight;
                if (running >= total / 2) {
                    k = i;
                    break;
                }
            }
            const float median = candidates[k].depth;
            const float tolerance = median * 4 / f;
            float s = 0, d = 0;
            for (std::size_t i = 0; i < m; ++i) {
                if (!(std::fabs(candidates[i].depth - median) < tolerance)) continue;
                s += candidates[i].quality * candidates[i].weight;
                d += candidates[i].depth * candidates[i].quality * candidates[i].weight;
            }
            if (s > 0) {
                const float value = d / s;
                // NaN candidates or an unusable focal length never reach the stored map.
                if (std::isfinite(value)) out = value;
            }
        }
    }
}

void mergeDepthImages(const std::vector<std::shared_ptr<DepthImage>>& images,
                      const std::vector<Camera*>* cameras,
                      DepthImage& merged) {
    if (images.empty()) throw std::runtime_error("Empty depth maps list");
    if (cameras && cameras->size() != images.size()) throw std::runtime_error("Wrong array size");
    std::vector<DepthMapView> views;
    views.reserve(images.size());
    for (const std::shared_ptr<DepthImage>& image : images) {
        if (!image) throw null_image();
        DepthMapView view;
        // The merge only reads its inputs.
        view.samples = const_cast<float*>(image->data());
        view.width = image->width;
        view.height = image->height;
        view.calib.calibration = image->calibration;
        view.transform = image->transform;
        views.push_back(view);
    }
    std::vector<double> baselines;
    if (cameras) {
        const vector3<double> reference = transformCenter(images[0]->transform);
        for (const Camera* camera : *cameras) {
            if (!camera || !camera->base()) throw null_camera();
            baselines.push_back((camera->base()->center() - reference).norm());
        }
    }
    DepthMapBuffer result;
    mergeDepthMaps(views, cameras ? &baselines : nullptr, result);
    merged.externalPixels = nullptr;
    merged.width = result.width;
    merged.height = result.height;
    merged.pixels = std::move(result.samples);
    merged.calibration = result.calib.calibration;
    merged.transform = result.transform;
}

}  // namespace quarvel

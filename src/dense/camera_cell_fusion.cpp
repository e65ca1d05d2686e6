#include "dense/camera_cell_fusion.h"

#include "core/exceptions.h"
#include "core/parallel.h"
#include "document/camera.h"
#include "document/frame.h"
#include "image/data_type.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace quarvel {

namespace {

struct CellCandidate {
    float position[3];
    float normal[3];
    size_t colour_offset;  // index of the first sample in the cell's sample buffer
    float weight;
    float squared_distance;
};

// Fused samples back to the colour type: truncation toward zero for integers, nearest for
// floats (half through float).
template <class T>
T fromDouble(double value) {
    if constexpr (std::is_same<T, half>::value) {
        return half(static_cast<float>(value));
    } else if constexpr (std::is_floating_point<T>::value) {
        return static_cast<T>(value);
    } else {
        // Out-of-range and NaN values saturate instead of invoking undefined behaviour.
        if (!(value == value)) return T(0);
        if (value <= static_cast<double>(std::numeric_limits<T>::lowest()))
            return std::numeric_limits<T>::lowest();
        if (value >= static_cast<double>(std::numeric_limits<T>::max()))
            return std::numeric_limits<T>::max();
        return static_cast<T>(value);
    }
}

template <class T>
FusedCameraPoints accumulateTyped(const Frame& frame,
                                  const oriented_bbox3<double>& region,
                                  int cell_size,
                                  unsigned key,
                                  const DepthImage& depth,
                                  const typed_image<T>& colors) {
    const size_t w = depth.width, h = depth.height;
    int k = 0;
    if (!colors.empty()) {
        if (colors.width != w || colors.height != h)
            throw image_size_mismatch("Image size mismatch");
        k = colors.channels;
    }
    FusedCameraPoints result;
    const std::shared_ptr<Camera> camera = frame.camera(static_cast<int>(key));
    if (!camera || !camera->base()) throw null_camera();
    const vector3<double> centre_d = camera->base()->center();
    const float centre[3] = {static_cast<float>(centre_d[0]),
                             static_cast<float>(centre_d[1]),
                             static_cast<float>(centre_d[2])};
    if (k > 0) {
        ChannelLayout layout = colors.channelLayout();
        result.colors.resize(0, layout, DataTypeOf<T>::code);
        result.colors.setChannelLayout(layout);
    }
    if (depth.data() == nullptr || w == 0 || h == 0) return result;
    const int cell = std::max(cell_size, 1);

    std::vector<float> weights(w * h, 0.0f);
    depth.borderWeights(weights.data(), true);
    std::vector<opoint3<float>> points(w * h);
    typed_image<float> view;
    view.width = w;
    view.height = h;
    view.channels = 1;
    view.stride = w;
    view.data = const_cast<float*>(depth.data());
    DepthSurface().orientedPoints(view, depth.transform, depth.calibration, points.data(), false);

    // Each row of cells fuses into its own lists, joined in row order afterwards, so the result
    // is the same whatever the thread count.
    const int64_t cell_rows = static_cast<int64_t>((h + cell - 1) / cell);
    const size_t cell_cols = (w + cell - 1) / cell;
    struct RowResult {
        std::vector<opoint3<float>> points;
        std::vector<float> weights;
        std::vector<T> colors;
    };
    std::vector<RowResult> rows(static_cast<size_t>(cell_rows));
    const double* r = region.rotation.m;
    parallelFor(cell_rows, [&](int64_t row) {
        RowResult& out = rows[static_cast<size_t>(row)];
        std::vector<CellCandidate> candidates;
        candidates.reserve(static_cast<size_t>(cell * cell));
        std::vector<double> samples;
        std::vector<double> sums(static_cast<size_t>(k));
        const size_t y0 = static_cast<size_t>(row) * cell, y1 = std::min(h, y0 + cell);
        for (size_t c = 0; c < cell_cols; ++c) {
            const size_t x0 = c * cell, x1 = std::min(w, x0 + cell);
            candidates.clear();
            samples.clear();
            for (size_t y = y0; y < y1; ++y) {
                for (size_t x = x0; x < x1; ++x) {
                    const opoint3<float>& p = points[y * w + x];
                    if (p.nx * p.nx + p.ny * p.ny + p.nz * p.nz == 0.0f) continue;
                    const double d[3] = {
                        p.x - region.center[0], p.y - region.center[1], p.z - region.center[2]};
                    bool inside = true;
                    for (int a = 0; a < 3 && inside; ++a) {
                        const double v = r[a] * d[0] + r[3 + a] * d[1] + r[6 + a] * d[2];
                        inside = v >= -region.size[a] / 2 && v <= region.size[a] / 2;
                    }
                    if (!inside) continue;
                    CellCandidate candidate;
                    candidate.position[0] = p.x;
                    candidate.position[1] = p.y;
                    candidate.position[2] = p.z;
                    candidate.normal[0] = p.nx;
                    candidate.normal[1] = p.ny;
                    candidate.normal[2] = p.nz;
                    candidate.colour_offset = samples.size();
                    for (int j = 0; j < k; ++j)
                        samples.push_back(
                            static_cast<double>(static_cast<float>(colors.pixel(x, y)[j])));
                    candidate.weight = weights[y * w + x];
                    const float dx = p.x - centre[0], dy = p.y - centre[1], dz = p.z - centre[2];
                    candidate.squared_distance = dx * dx + dy * dy + dz * dz;
                    candidates.push_back(candidate);
                }
            }
            if (candidates.empty()) continue;
            // Stable, so equal distances keep pixel order and the sums do not vary.
            std::stable_sort(candidates.begin(),
                             candidates.end(),
                             [](const CellCandidate& a, const CellCandidate& b) {
                                 return a.squared_distance < b.squared_distance;
                             });
            const CellCandidate& first = candidates.front();
            float s = first.weight;
            float pos[3], nrm[3];
            for (int a = 0; a < 3; ++a) {
                pos[a] = first.weight * first.position[a];
                nrm[a] = first.weight * first.normal[a];
            }
            for (int j = 0; j < k; ++j)
                sums[static_cast<size_t>(j)] =
                    static_cast<double>(first.weight) *
                    samples[first.colour_offset + static_cast<size_t>(j)];
            for (size_t i = 1; i < candidates.size(); ++i) {
                const CellCandidate& cand = candidates[i];
                s += cand.weight;
                for (int a = 0; a < 3; ++a) {
                    pos[a] += cand.weight * cand.position[a];
                    nrm[a] += cand.weight * cand.normal[a];
                }
                for (int j = 0; j < k; ++j)
                    sums[static_cast<size_t>(j)] +=
                        static_cast<double>(cand.weight) *
                        samples[cand.colour_offset + static_cast<size_t>(j)];
            }
            opoint3<float> fused;
            if (candidates.size() == 1) {
                fused = {first.position[0],
                         first.position[1],
                         first.position[2],
                         first.normal[0],
                         first.normal[1],
                         first.normal[2]};
                for (int j = 0; j < k; ++j)
                    out.colors.push_back(
                        fromDouble<T>(samples[first.colour_offset + static_cast<size_t>(j)]));
            } else {
                fused = {pos[0] / s, pos[1] / s, pos[2] / s, nrm[0] / s, nrm[1] / s, nrm[2] / s};
                for (int j = 0; j < k; ++j)
                    out.colors.push_back(fromDouble<T>(sums[static_cast<size_t>(j)] / s));
            }
            out.points.push_back(fused);
            out.weights.push_back(s);
        }
    });
    for (const RowResult& row : rows) {
        result.points.insert(result.points.end(), row.points.begin(), row.points.end());
        result.weights.insert(result.weights.end(), row.weights.begin(), row.weights.end());
        if (k > 0 && !row.colors.empty())
            result.colors.append(row.colors.data(), row.colors.size() / static_cast<size_t>(k));
    }
    return result;
}

}  // namespace

FusedCameraPoints accumulateCamera(const Frame& frame,
                                   const oriented_bbox3<double>& region,
                                   int cell_size,
                                   unsigned key,
                                   const DepthImage& depth,
                                   const any_image& colors) {
    if (colors.empty())
        return accumulateTyped<float>(frame, region, cell_size, key, depth, typed_image<float>());
    const int type = colors.type == kDataTypeUndefined ? kDataTypeInt8 : colors.type;
    return dispatchDataType(type, [&](auto sample) {
        using T = decltype(sample);
        return accumulateTyped<T>(
            frame, region, cell_size, key, depth, typed_image<T>::fromAnyImage(colors));
    });
}

}  // namespace quarvel

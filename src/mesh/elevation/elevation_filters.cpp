#include "mesh/elevation/elevation_filters.h"

#include "core/parallel.h"
#include "crs/coordinate_transform.h"
#include "mesh/elevation/dem_data_source.h"
#include "stereo/stereo_region_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace quarvel {

namespace {

constexpr float kFilterEmpty = 3.4028235e38f;

// The median of the first 2 ceil(k/2) - 1 values: all of them for odd k, the first k - 1 for
// even k. Reorders them.
float windowMedian(float* values, int k) {
    const int m = 2 * ((k + 1) / 2) - 1;
    std::nth_element(values, values + (m - 1) / 2, values + m);
    return values[(m - 1) / 2];
}

// Runs a 3 x 3 window pass over the raster in place. Rows are split into one contiguous range
// per thread; the rows just outside each range are copied before anything is written, and
// each range keeps the unfiltered row above the one it writes, so every window sees the raster
// as it was before the pass and the result does not depend on the thread count.
// apply(window values, valid count, cell) updates one cell.
template <class Apply>
void windowPass(float* values, size_t width, size_t height, float no_data, const Apply& apply) {
    if (values == nullptr || width == 0 || height == 0) return;
    int64_t parts = std::max(1, maxThreadCount());
    const int64_t rows = int64_t(height);
    const int64_t per_part = (rows + parts - 1) / parts;
    while (parts > 1 && per_part * (parts - 1) >= rows) --parts;
    // Per part: the row above its range, the row below it and one row of scratch.
    std::vector<float> scratch(size_t(parts) * 3 * width);

#pragma omp parallel for schedule(static)
    for (int64_t p = 0; p < parts; ++p) {
        const int64_t first = p * per_part, end = std::min(rows, first + per_part);
        float* above = scratch.data() + size_t(p) * 3 * width;
        float* below = above + width;
        if (first > 0)
            std::memcpy(above, values + size_t(first - 1) * width, width * sizeof(float));
        else
            std::fill(above, above + width, no_data);
        if (end < rows)
            std::memcpy(below, values + size_t(end) * width, width * sizeof(float));
        else
            std::fill(below, below + width, no_data);
    }

#pragma omp parallel for schedule(static)
    for (int64_t p = 0; p < parts; ++p) {
        const int64_t first = p * per_part, end = std::min(rows, first + per_part);
        float* previous = scratch.data() + size_t(p) * 3 * width;
        const float* below = previous + width;
        float* current = previous + 2 * width;
        float window[9];
        for (int64_t i = first; i < end; ++i) {
            float* row = values + size_t(i) * width;
            std::memcpy(current, row, width * sizeof(float));
            const float* next = i + 1 < end ? values + size_t(i + 1) * width : below;
            for (size_t x = 0; x < width; ++x) {
                int k = 0;
                // Column x - 1, x or x + 1 sits in slot (column + 1) mod 3; slots in order,
                // each column top to bottom.
                for (size_t slot = 0; slot < 3; ++slot) {
                    const int64_t column = int64_t(x) - 1 + int64_t((slot + 3 - (x % 3)) % 3);
                    if (column < 0 || column >= int64_t(width)) continue;
                    const size_t cc = size_t(column);
                    for (const float* r : {static_cast<const float*>(previous),
                                           static_cast<const float*>(current),
                                           next}) {
                        if (r[cc] != no_data) window[k++] = r[cc];
                    }
                }
                apply(window, k, row[x]);
            }
            std::swap(previous, current);
        }
    }
}

}  // namespace

void medianFilterIsolated(float* values, size_t width, size_t height, float no_data) {
    windowPass(values, width, height, no_data, [no_data](float* window, int k, float& cell) {
        cell = k >= 5 ? windowMedian(window, k) : no_data;
    });
}

void medianFilterOutliers(
    float* values, size_t width, size_t height, float no_data, float threshold) {
    windowPass(values, width, height, no_data, [=](float* window, int k, float& cell) {
        if (k < 5) return;
        const float v = windowMedian(window, k);
        if (cell == no_data || std::fabs(cell - v) > threshold) cell = v;
    });
}

void fillSmallHoles(
    float* values, size_t width, size_t height, uint64_t max_hole, float no_data, float threshold) {
    if (values == nullptr || width == 0 || height == 0) return;
    const size_t f = size_t((max_hole + 1) / 2);
    const size_t block = std::max<size_t>(10 * f, 1000);
    std::vector<float> window;
    StereoRegionFilter filter(threshold);
    for (size_t bi = 0; bi * block < height; ++bi) {
        const size_t y0 = bi * block <= f ? 0 : bi * block - f;
        const size_t y1 = std::min((bi + 1) * block + f, height);
        for (size_t bj = 0; bj * block < width; ++bj) {
            const size_t x0 = bj * block <= f ? 0 : bj * block - f;
            const size_t x1 = std::min((bj + 1) * block + f, width);
            const size_t w = x1 - x0, h = y1 - y0;
            window.resize(w * h);
            // The region filter picks the lowest adjacent surface starting from its invalid
            // value, so it is given the largest float as the marker, whatever ours is.
            for (size_t i = 0; i < h; ++i) {
                const float* from = values + (y0 + i) * width + x0;
                float* to = window.data() + i * w;
                for (size_t j = 0; j < w; ++j) to[j] = from[j] == no_data ? kFilterEmpty : from[j];
            }
            if (!filter.resize(w, h) || !filter.fillHoles(window.data(), max_hole, kFilterEmpty))
                continue;
            for (size_t i = 0; i < h; ++i) {
                const float* from = window.data() + i * w;
                float* to = values + (y0 + i) * width + x0;
                for (size_t j = 0; j < w; ++j) to[j] = from[j] == kFilterEmpty ? no_data : from[j];
            }
        }
    }
}

void filterElevationTile(const DemDataSource& source,
                         typed_image<float>& raster,
                         const double c0[2],
                         const double c1[2]) {
    if (raster.data == nullptr || raster.width == 0 || raster.height == 0) return;
    // The filters read packed single-channel rows.
    typed_image<float> packed;
    const bool is_packed = raster.channels == 1 && raster.stride == raster.width;
    if (!is_packed) {
        packed = typed_image<float>(raster.width, raster.height, 1);
        for (size_t i = 0; i < raster.height; ++i)
            for (size_t j = 0; j < raster.width; ++j)
                packed.row(i)[j] = raster.row(i)[j * size_t(raster.channels)];
    }
    typed_image<float>& work = is_packed ? raster : packed;
    const size_t w = work.width, h = work.height;

    const double px = std::fabs(c1[0] - c0[0]) / double(w);
    const double py = std::fabs(c1[1] - c0[1]) / double(h);
    const CoordinateTransform& transform = source.transform();
    const vector3<double> centre =
        transform.inverseTransform(vector3<double>((c0[0] + c1[0]) / 2, (c0[1] + c1[1]) / 2, 0));
    matrix4x4<double> to_chunk;
    transform.matrixAt(centre).inverse(to_chunk);
    double length[3];
    for (int c = 0; c < 3; ++c)
        length[c] = std::sqrt(to_chunk(0, c) * to_chunk(0, c) + to_chunk(1, c) * to_chunk(1, c) +
                              to_chunk(2, c) * to_chunk(2, c));
    const float threshold = float(4 * ((px * length[0] + py * length[1]) * 0.5 / length[2]));

    const float no_data = source.noDataValue();
    medianFilterIsolated(work.data, w, h, no_data);
    fillSmallHoles(work.data, w, h, source.filterSize(), no_data, threshold);
    medianFilterOutliers(work.data, w, h, no_data, threshold);
    if (!is_packed)
        for (size_t i = 0; i < raster.height; ++i)
            for (size_t j = 0; j < raster.width; ++j)
                raster.row(i)[j * size_t(raster.channels)] = packed.row(i)[j];
}

}  // namespace quarvel

#include "core/parallel.h"
#include "core/progress.h"
#include "dense/depth_image.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quarvel {

namespace {

struct HoleBoundaryPixel {
    int x;
    int y;
    float depth;
    int region;
};

bool connected(float p, float q, float tolerance, float invalid) {
    const bool p_invalid = p == invalid, q_invalid = q == invalid;
    if (p_invalid || q_invalid) return p_invalid && q_invalid;
    return tolerance == 0 || std::fabs(p - q) <= tolerance * std::fabs(p + q);
}

// Labels are ints; an image past their range is refused before anything is allocated.
void checkLabelRange(size_t width, size_t height) {
    if (width != 0 && height > static_cast<size_t>(INT_MAX) / width)
        throw std::runtime_error("Depth image too large");
}

}  // namespace

size_t labelDepthRegions(const float* depth,
                         int* labels,
                         size_t width,
                         size_t height,
                         float tolerance,
                         float invalid_value) {
    const size_t n = width * height;
    std::fill(labels, labels + n, -1);
    struct Span {
        size_t row, first, end;
    };
    std::deque<Span> queue;
    int next = 0;
    // Labels the run of pixels around a seed in its row and queues it.
    auto spanFill = [&](size_t row, size_t seed, int label) {
        const float* d = depth + row * width;
        int* l = labels + row * width;
        l[seed] = label;
        size_t right = seed;
        while (right + 1 < width && l[right + 1] < 0 &&
               connected(d[right + 1], d[right], tolerance, invalid_value))
            l[++right] = label;
        size_t left = seed;
        while (left > 0 && l[left - 1] < 0 &&
               connected(d[left - 1], d[left], tolerance, invalid_value))
            l[--left] = label;
        queue.push_back({row, left, right + 1});
    };
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            if (labels[y * width + x] >= 0) continue;
            const int label = next++;
            spanFill(y, x, label);
            while (!queue.empty()) {
                const Span span = queue.front();
                queue.pop_front();
                for (int direction : {-1, 1}) {
                    if (direction < 0 && span.row == 0) continue;
                    if (direction > 0 && span.row + 1 >= height) continue;
                    const size_t row = span.row + direction;
                    for (size_t c = span.first; c < span.end; ++c) {
                        if (labels[row * width + c] >= 0) continue;
                        if (!connected(depth[row * width + c],
                                       depth[span.row * width + c],
                                       tolerance,
                                       invalid_value))
                            continue;
                        spanFill(row, c, label);
                    }
                }
            }
        }
    }
    return static_cast<size_t>(next);
}

void DepthImage::filterSpeckles(int min_region_size, float max_difference, float new_value) {
    float* d = data();
    if (d == nullptr || width == 0 || height == 0) return;
    checkLabelRange(width, height);
    float tolerance = max_difference;
    if (max_difference != 0)
        tolerance = static_cast<float>(calibration.inverseFocal() * 0.5) * max_difference;
    std::vector<int> labels(width * height);
    const size_t n = labelDepthRegions(d, labels.data(), width, height, tolerance, new_value);
    if (n == 0) return;
    std::vector<int> sizes(n, 0);
    for (int label : labels) ++sizes[static_cast<size_t>(label)];
    for (size_t i = 0; i < labels.size(); ++i)
        if (sizes[static_cast<size_t>(labels[i])] < min_region_size) d[i] = new_value;
}

void DepthImage::fillHoles(int max_hole_size,
                           bool include_border_holes,
                           float tolerance,
                           float invalid_value) {
    float* d = data();
    if (d == nullptr || width == 0 || height == 0) return;
    checkLabelRange(width, height);
    std::vector<int> labels(width * height);
    const size_t n = labelDepthRegions(d, labels.data(), width, height, tolerance, invalid_value);
    if (n == 0) return;
    if (!include_border_holes) {
        std::vector<char> excluded(n, 0);
        auto exclude = [&](size_t x, size_t y) {
            if (d[y * width + x] == invalid_value)
                excluded[static_cast<size_t>(labels[y * width + x])] = 1;
        };
        for (size_t x = 0; x < width; ++x) {
            exclude(x, 0);
            exclude(x, height - 1);
        }
        for (size_t y = 0; y < height; ++y) {
            exclude(0, y);
            exclude(width - 1, y);
        }
        for (int& label : labels)
            if (excluded[static_cast<size_t>(label)]) label = -1;
    }
    const int max_size = max_hole_size == 0 ? static_cast<int>(width * height) : max_hole_size;
    interpolateHoles(d,
                     labels.data(),
                     static_cast<int>(width),
                     static_cast<int>(height),
                     max_size,
                     invalid_value,
                     ProgressCallback());
}

void interpolateHoles(float* depth,
                      int* labels,
                      int width,
                      int height,
                      int max_size,
                      float invalid_value,
                      const ProgressCallback& progress) {
    if (width <= 0 || height <= 0) return;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    int largest = -1;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, labels[i]);
    if (largest < 0) return;
    std::vector<int> sizes(static_cast<size_t>(largest) + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (labels[i] >= 0) ++sizes[static_cast<size_t>(labels[i])];
    std::vector<std::vector<HoleBoundaryPixel>> rims(sizes.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            if (depth[at] == invalid_value) continue;
            int seen[4];
            int count = 0;
            const int nx[4] = {x - 1, x + 1, x, x};
            const int ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= width || ny[k] >= height) continue;
                const size_t other = static_cast<size_t>(ny[k]) * width + nx[k];
                if (depth[other] != invalid_value || labels[other] < 0) continue;
                if (std::find(seen, seen + count, labels[other]) != seen + count) continue;
                seen[count++] = labels[other];
            }
            for (int k = 0; k < count; ++k)
                rims[static_cast<size_t>(seen[k])].push_back({x, y, depth[at], labels[at]});
        }
    }
    int rows_done = 0;
    std::mutex lock;
    parallelFor(height, [&](int64_t row) {
        const int y = static_cast<int>(row);
        for (int x = 0; x < width; ++x) {
            const size_t at = static_cast<size_t>(y) * width + x;
            const int label = labels[at];
            if (depth[at] != invalid_value || label < 0) continue;
            const std::vector<HoleBoundaryPixel>& rim = rims[static_cast<size_t>(label)];
            if (sizes[static_cast<size_t>(label)] > max_size || rim.empty()) continue;
            float sum = 0, weights = 0;
            for (const HoleBoundaryPixel& p : rim) {
                const int dx = x - p.x, dy = y - p.y;
                const float d2 = static_cast<float>(dx * dx + dy * dy);
                const float w = 1.0f / (d2 * d2);
                sum += w * p.depth;
                weights += w;
            }
            depth[at] = sum / weights;
        }
        int count = 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            count = ++rows_done;
        }
        progress.progress(static_cast<double>(int64_t(count) * 100 / height));
    });
}

}  // namespace quarvel

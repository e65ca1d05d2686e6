#include "stereo/stereo_region_filter.h"

#include "stereo/detail/checked_size.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quarvel {

namespace {

inline bool connected(float a, float b, float invalid, float maxDiff) {
    const bool ia = a == invalid;
    const bool ib = b == invalid;
    if (ia || ib) return ia && ib;
    // Truncation toward zero, so with maxDiff 4 a difference of 4.9 still connects. A NaN or a
    // difference beyond the int range never connects.
    const float t = a - b;
    if (!(std::fabs(t) < 2147483647.0f)) return false;
    return static_cast<float>(std::abs(static_cast<std::int32_t>(t))) <= maxDiff;
}

}  // namespace

void fillSpan(std::deque<LabelSpan>& queue,
              const float* values,
              std::int32_t* labels,
              std::int64_t width,
              std::int64_t row,
              std::int64_t column,
              float invalid,
              float maxDiff,
              std::int32_t label) {
    const float* v = values + row * width;
    std::int32_t* l = labels + row * width;
    l[column] = label;
    std::int64_t last = column;
    while (last + 1 < width && l[last + 1] == -1 &&
           connected(v[last + 1], v[last], invalid, maxDiff)) {
        l[++last] = label;
    }
    std::int64_t first = column;
    while (first > 0 && l[first - 1] == -1 && connected(v[first - 1], v[first], invalid, maxDiff)) {
        l[--first] = label;
    }
    queue.push_back({row, first, last + 1});
}

int labelRegions(const float* values,
                 std::int32_t* labels,
                 std::int64_t width,
                 std::int64_t height,
                 float invalid,
                 float maxDiff) {
    if (width <= 0 || height <= 0) return 0;
    std::fill(labels, labels + width * height, -1);
    std::deque<LabelSpan> queue;
    std::int32_t n = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            if (labels[y * width + x] >= 0) continue;
            fillSpan(queue, values, labels, width, y, x, invalid, maxDiff, n);
            while (!queue.empty()) {
                const LabelSpan span = queue.front();
                queue.pop_front();
                for (int side = 0; side < 2; ++side) {
                    const std::int64_t r = side == 0 ? span.row - 1 : span.row + 1;
                    if (r < 0 || r >= height) continue;
                    for (std::int64_t m = span.begin; m < span.end; ++m) {
                        if (labels[r * width + m] != -1) continue;
                        if (!connected(values[span.row * width + m],
                                       values[r * width + m],
                                       invalid,
                                       maxDiff)) {
                            continue;
                        }
                        fillSpan(queue, values, labels, width, r, m, invalid, maxDiff, n);
                    }
                }
            }
            ++n;
        }
    }
    return n;
}

StereoRegionFilter::StereoRegionFilter(float maxDiff_) : maxDiff(maxDiff_) {}

bool StereoRegionFilter::resize(std::uint64_t width_, std::uint64_t height_) {
    if (width_ != width || height_ != height || !labels) {
        labels.reset();
        labels.reset(new std::int32_t[std::max<std::size_t>(
            detail::checkedProduct(
                {static_cast<std::size_t>(width_), static_cast<std::size_t>(height_)}),
            1)]);
    }
    width = width_;
    height = height_;
    return true;
}

bool StereoRegionFilter::removeSpeckles(float* values, std::uint64_t maxSize, float invalid) {
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const int n = labelRegions(values, labels.get(), w, h, invalid, maxDiff);
    if (n == 0) return true;
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < w * h; ++i) ++counts[static_cast<std::size_t>(labels[i])];
    for (std::int64_t i = 0; i < w * h; ++i) {
        const std::int32_t l = labels[i];
        if (l >= 0 && l < n && counts[static_cast<std::size_t>(l)] < maxSize) values[i] = invalid;
    }
    return true;
}

bool StereoRegionFilter::fillHoles(float* values, std::uint64_t maxSize, float invalid) {
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const std::int32_t* lab = labels.get();
    const int n = labelRegions(values, labels.get(), w, h, invalid, maxDiff);
    if (n == 0) return true;
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(n), 0);
    for (std::int64_t i = 0; i < w * h; ++i) ++counts[static_cast<std::size_t>(lab[i])];
    std::vector<std::vector<border_pixel>> lists(static_cast<std::size_t>(n));
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            const float v = values[y * w + x];
            if (v == invalid) continue;
            std::int32_t seen[4];
            int seenCount = 0;
            const std::int64_t nx[4] = {x - 1, x + 1, x, x};
            const std::int64_t ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
                if (values[ny[k] * w + nx[k]] != invalid) continue;
                const std::int32_t l = lab[ny[k] * w + nx[k]];
                if (std::find(seen, seen + seenCount, l) != seen + seenCount) continue;
                seen[seenCount++] = l;
                lists[static_cast<std::size_t>(l)].push_back({static_cast<std::int32_t>(x),
                                                              static_cast<std::int32_t>(y),
                                                              v,
                                                              lab[y * w + x]});
            }
        }
    }
    for (std::int64_t y = 0; y < h; ++y) {
        lists[static_cast<std::size_t>(lab[y * w])].clear();
        lists[static_cast<std::size_t>(lab[y * w + w - 1])].clear();
    }
    for (std::int64_t x = 0; x < w; ++x) {
        lists[static_cast<std::size_t>(lab[x])].clear();
        lists[static_cast<std::size_t>(lab[(h - 1) * w + x])].clear();
    }
    for (auto& list : lists) {
        if (list.empty()) continue;
        std::stable_sort(
            list.begin(), list.end(), [](const border_pixel& a, const border_pixel& b) {
                return a.label > b.label;
            });
        float best = invalid;
        std::int32_t chosen = -1;
        for (std::size_t i = 0; i < list.size();) {
            std::size_t j = i;
            float sum = 0.0f;
            while (j < list.size() && list[j].label == list[i].label) sum += list[j++].value;
            const float mean = sum / static_cast<float>(j - i);
            if (mean < best) {
                best = mean;
                chosen = list[i].label;
            }
            i = j;
        }
        list.erase(std::remove_if(list.begin(),
                                  list.end(),
                                  [chosen](const border_pixel& p) { return p.label != chosen; }),
                   list.end());
    }
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            float& v = values[y * w + x];
            if (v != invalid) continue;
            const std::int32_t l = lab[y * w + x];
            const auto& list = lists[static_cast<std::size_t>(l)];
            if (counts[static_cast<std::size_t>(l)] > maxSize || list.empty()) continue;
            float sw = 0.0f;
            float sv = 0.0f;
            for (const border_pixel& p : list) {
                const float dx = static_cast<float>(x - p.x);
                const float dy = static_cast<float>(y - p.y);
                const float d2 = dx * dx + dy * dy;
                const auto wt = static_cast<float>(1.0 / std::sqrt(static_cast<double>(d2)));
                sw += wt;
                sv += wt * p.value;
            }
            v = sv / sw;
        }
    }
    return true;
}

}  // namespace quarvel

#include "align/keypoint_selection.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

constexpr int kMaxCells = 256;

struct Entry {
    int32_t index;
    float weight;
};

using Grid = std::array<std::vector<Entry>, kMaxCells>;

void sortCells(Grid& cells, int n, bool parallel) {
    auto sortOne = [&](std::int64_t c) {
        std::sort(cells[c].begin(), cells[c].end(), [](const Entry& a, const Entry& b) {
            return a.weight < b.weight;
        });
    };
    if (parallel) {
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t c = 0; c < n; ++c) sortOne(c);
    } else {
        for (std::int64_t c = 0; c < n; ++c) sortOne(c);
    }
}

// The common per-cell quota that makes the total meet max_count.
size_t cellQuota(const Grid& cells, int n, size_t max_count, size_t point_count) {
    std::vector<size_t> sizes(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) sizes[static_cast<size_t>(c)] = cells[c].size();
    std::sort(sizes.begin(), sizes.end());
    size_t before = 0;
    for (size_t k = 0; k < sizes.size(); ++k) {
        if (max_count < before + (sizes.size() - k) * sizes[k]) {
            return (max_count - before) / (sizes.size() - k);
        }
        before += sizes[k];
    }
    return point_count;
}

// Marks the q heaviest entries of every cell; returns how many were marked.
size_t markQuota(const Grid& cells, int n, size_t q, std::vector<uint8_t>& marks) {
    size_t marked = 0;
    for (int c = 0; c < n; ++c) {
        const auto& cell = cells[c];
        const size_t take = std::min(q, cell.size());
        for (size_t t = 0; t < take; ++t) {
            marks[static_cast<size_t>(cell[cell.size() - 1 - t].index)] = 1;
            ++marked;
        }
    }
    return marked;
}

int cellsPerSide(size_t max_count) {
    if (max_count > 255) return 16;
    for (int g : {8, 4, 2}) {
        if (static_cast<size_t>(g * g) <= max_count) return g;
    }
    return 1;
}

}  // namespace

void selectBest(const FeatureSet& input,
                FeatureSet& output,
                size_t max_count,
                bool by_response,
                bool parallel) {
    if (&input == &output) {
        if (max_count == 0 || input.count() <= max_count) return;
        FeatureSet selected;
        selectBest(input, selected, max_count, by_response, parallel);
        output.swap(selected);
        return;
    }
    if (max_count == 0 || input.count() <= max_count) {
        output = input;
        return;
    }
    output.clear();
    const size_t count = input.count();
    const int g = cellsPerSide(max_count);
    const int n = g * g;
    Grid cells;
    const KeyPoint* points = input.points();
    const float fg = static_cast<float>(g);
    const float fw = static_cast<float>(input.width == 0 ? 1 : input.width);
    const float fh = static_cast<float>(input.height == 0 ? 1 : input.height);
    for (size_t i = 0; i < count; ++i) {
        const KeyPoint& p = points[i];
        const float f = octaveFactor(p.octave, input.scale);
        const float col = std::trunc(((p.x - 0.5f) * f + 0.5f) * fg / fw);
        const float row = std::trunc(((p.y - 0.5f) * f + 0.5f) * fg / fh);
        if (!(col >= 0.0f && col < static_cast<float>(g) && row >= 0.0f &&
              row < static_cast<float>(g))) {
            continue;
        }
        const float weight = by_response ? p.response : f * p.scale;
        cells[static_cast<size_t>(row) * static_cast<size_t>(g) + static_cast<size_t>(col)]
            .push_back({static_cast<int32_t>(i), weight});
    }
    sortCells(cells, n, parallel);
    const size_t q = cellQuota(cells, n, max_count, count);
    std::vector<uint8_t> marks(count, 0);
    size_t marked = markQuota(cells, n, q, marks);
    // One extra round: the next heaviest of every cell that has one, until the limit is met.
    for (int c = 0; c < n && marked < max_count; ++c) {
        const auto& cell = cells[c];
        if (cell.size() <= q) continue;
        marks[static_cast<size_t>(cell[cell.size() - 1 - q].index)] = 1;
        ++marked;
    }
    input.filter(marks.data(), output);
}

void selectBest(
    const Keypoints& input, Keypoints& output, size_t max_count, bool by_response, bool parallel) {
    if (&input == &output) {
        // Clearing the output first would empty the input: select from a copy.
        const Keypoints copy = input;
        selectBest(copy, output, max_count, by_response, parallel);
        return;
    }
    output.clear();
    const size_t count = input.points.size();
    constexpr int g = 16;
    constexpr int n = g * g;
    Grid cells;
    const float fg = static_cast<float>(g);
    const float fw = static_cast<float>(input.width == 0 ? 1 : input.width);
    const float fh = static_cast<float>(input.height == 0 ? 1 : input.height);
    for (size_t i = 0; i < count; ++i) {
        const Keypoints::Point& p = input.points[i];
        const float col = std::trunc(fg * p.x / fw);
        const float row = std::trunc(fg * p.y / fh);
        if (!(col >= 0.0f && col < g && row >= 0.0f && row < g)) continue;
        cells[static_cast<size_t>(row) * g + static_cast<size_t>(col)].push_back(
            {static_cast<int32_t>(i), by_response ? p.response : p.scale});
    }
    sortCells(cells, n, parallel);
    const size_t q = cellQuota(cells, n, max_count, count);
    std::vector<uint8_t> marks(count, 0);
    markQuota(cells, n, q, marks);
    input.filter(marks, output);
}

void filterByMask(FeatureSet& set, const typed_image<unsigned char>& mask) {
    if (set.count() == 0 || mask.empty()) return;
    std::vector<uint8_t> keep(set.count(), 0);
    const KeyPoint* points = set.points();
    for (size_t i = 0; i < set.count(); ++i) {
        const KeyPoint& p = points[i];
        const float f = octaveFactor(p.octave, set.scale);
        const float fx = (p.x - 0.5f) * f + 0.5f;
        const float fy = (p.y - 0.5f) * f + 0.5f;
        if (!(fx >= 0.0f && fy >= 0.0f)) continue;
        const int64_t px = static_cast<int64_t>(fx);
        const int64_t py = static_cast<int64_t>(fy);
        if (px >= static_cast<int64_t>(mask.width) || py >= static_cast<int64_t>(mask.height)) {
            continue;
        }
        keep[i] = mask.data[static_cast<size_t>(py) * mask.stride +
                            static_cast<size_t>(px) * static_cast<size_t>(mask.channels)] != 0;
    }
    FeatureSet kept;
    set.filter(keep.data(), kept);
    set.swap(kept);
}

}  // namespace quarvel

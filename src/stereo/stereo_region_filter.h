#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace quarvel {

// One valid pixel bordering a hole, with the label of the valid region it belongs to.
struct border_pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float value = 0.0f;
    std::int32_t label = 0;
};

// A run of labelled pixels waiting for its neighbours: row, first column, end column.
struct LabelSpan {
    std::int64_t row = 0;
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// Cuts a float map into 4-connected regions (valid neighbours whose difference, truncated to an
// integer, is at most maxDiff; invalid neighbours always) and removes small valid regions or
// fills small holes. The map is not owned; it is changed in place. Single-threaded; one object
// per map or thread.
class StereoRegionFilter {
public:
    explicit StereoRegionFilter(float maxDiff);

    bool resize(std::uint64_t width, std::uint64_t height);
    // Sets every pixel of a region smaller than maxSize pixels to invalid.
    bool removeSpeckles(float* values, std::uint64_t maxSize, float invalid);
    // Fills each hole of at most maxSize pixels that does not touch the map border from the
    // border pixels of its neighbouring region with the smallest mean value, weighted by
    // inverse distance. Only invalid pixels change.
    bool fillHoles(float* values, std::uint64_t maxSize, float invalid);

    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::unique_ptr<std::int32_t[]> labels;
    float maxDiff = 0.0f;
};

// Labels the map (labels -1 before), numbering regions from 0 in raster order of their first
// pixel; returns the region count.
int labelRegions(const float* values,
                 std::int32_t* labels,
                 std::int64_t width,
                 std::int64_t height,
                 float invalid,
                 float maxDiff);

// Labels the horizontal run through (column, row) with label and queues it.
void fillSpan(std::deque<LabelSpan>& queue,
              const float* values,
              std::int32_t* labels,
              std::int64_t width,
              std::int64_t row,
              std::int64_t column,
              float invalid,
              float maxDiff,
              std::int32_t label);

}  // namespace quarvel

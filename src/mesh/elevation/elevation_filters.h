#pragma once

#include "image/typed_image.h"

#include <cstddef>
#include <cstdint>

namespace quarvel {

class DemDataSource;

// Cleans a height raster made from points, in place: a 3 x 3 median that removes isolated
// cells, the filling of small holes, and a 3 x 3 median that replaces outliers. Cells equal to
// the source's no-data value are empty (a NaN counts as a height). c0 and c1 are the raster's
// corners in the source's output coordinates; the height tolerance is four times the mean cell
// size in chunk units. A raster without pixels is left alone.
void filterElevationTile(const DemDataSource& source,
                         typed_image<float>& raster,
                         const double c0[2],
                         const double c1[2]);

// Each cell becomes the median of the heights in its 3 x 3 window when at least five are there,
// else no-data. Windows are read from the raster as it was before the pass. values: packed
// rows.
void medianFilterIsolated(float* values, size_t width, size_t height, float no_data);

// Fills the no-data regions of at most max_hole cells that do not reach the border of their
// processing window, from the bordering heights of the lowest adjacent surface (neighbours
// within threshold belong to one surface), weighted by inverse distance. Works in overlapping
// blocks, one after another.
void fillSmallHoles(
    float* values, size_t width, size_t height, uint64_t max_hole, float no_data, float threshold);

// Where a 3 x 3 window holds at least five heights: an empty cell takes their median, and a
// height farther than threshold from it is replaced by it.
void medianFilterOutliers(
    float* values, size_t width, size_t height, float no_data, float threshold);

}  // namespace quarvel

#pragma once

#include "align/feature_set.h"
#include "align/keypoints.h"
#include "image/typed_image.h"

#include <cstddef>

namespace quarvel {

// Keeps at most max_count points spread over the photo: the photo is cut into a grid of cells,
// every cell gives its heaviest points up to a common quota chosen so the total meets the limit.
// Ranks by response when by_response is set, else by scale in photo pixels. max_count 0, or a
// set no larger than it, copies the input. Input and output may be the same set. parallel sorts
// the cells on all threads.
void selectBest(
    const FeatureSet& input, FeatureSet& output, size_t max_count, bool by_response, bool parallel);

// The same on finished keypoints with a fixed 16 x 16 grid and no extra pass; max_count 0 gives
// an empty output. The output's colours are not touched.
void selectBest(
    const Keypoints& input, Keypoints& output, size_t max_count, bool by_response, bool parallel);

// Drops the points whose photo pixel is outside the mask or on a zero mask byte.
void filterByMask(FeatureSet& set, const typed_image<unsigned char>& mask);

}  // namespace quarvel

#pragma once

#include "document/band.h"
#include "image/channel_layout.h"

#include <cstdint>
#include <vector>

namespace quarvel {

// The settings every photo matching stage reads. The callers (matching photos, merging chunks,
// tie-point refinement, chunk alignment) fill it from their own parameters; the driver then
// overwrites the detection image format (channels, bands, dataType) from the frame's photos.
// A plain value.
struct MatchingParams {
    int32_t downscale = 1;       // image scale factor of the detector; 0 upsamples
    float blobThreshold = 4.0f;  // detector threshold
    bool genericPreselection = false;
    // Least matches a photo pair keeps in every pass, and least preselection matches for a pair
    // to be selected for the final pass.
    int32_t minPairMatches = 10;
    int32_t ntrees = 0;             // search trees of the matcher
    int32_t neighbourChecks = 200;  // search budget of the matcher
    bool maskKeypoints = false;     // the detector skips masked pixels
    int32_t keypointLimit = 0;      // most keypoints per photo; 0 or less: no limit
    int32_t tiepointLimit = 0;      // most tie points per photo after thinning; 0: no thinning
    int32_t detectorMode = 1;
    bool filterMatches = false;  // neighbourhood filter after each matching pass
    bool binaryFeatures = false;
    ChannelLayout channels;   // detection image layout; no channels until chosen
    std::vector<Band> bands;  // one per channel of `channels`
    int32_t dataType = 0;     // detection image sample type (any_image code)

    // Throws std::invalid_argument for settings no stage can work with: a negative scale,
    // match count, tree count or search budget, or a sample type outside 0 to 11.
    void validate() const;
};

}  // namespace quarvel

#pragma once

#include "core/matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quarvel {

class Chunk;
class ProgressCallback;

// One run of chunk alignment: the parameters, the reference chunk and, per aligned chunk key,
// the chunk's new transform matrix, which maps its internal coordinates to the coordinates of
// the reference chunk's current transform. A method only adds results; no chunk is changed.
class ChunkAligner {
public:
    using Chunks = std::vector<std::shared_ptr<Chunk>>;

    // False (and out untouched) when the chunk has no result.
    bool transform(std::uint32_t chunk_key, matrix4x4<double>& out) const;
    // Markers identified across chunks by label and frame index.
    void alignByMarkers(const Chunks& chunks, const ProgressCallback& progress);
    // Aligned, enabled cameras identified across chunks by label.
    void alignByCameras(const Chunks& chunks, const ProgressCallback& progress);

    // Photo matching across chunks (alignment by tie points).
    int pointLimit = 0;
    int ntrees = 0;
    int neighbourChecks = 0;
    int downscale = 1;
    float blobThreshold = 0.03f;
    bool filterMask = false;
    bool selectPairs = false;
    bool binaryFeatures = false;
    // Thresholds of alignment by tie points, pixels and degrees.
    float filterThreshold = 20.0f;
    float modelThreshold = 10.0f;
    float angleThreshold = 2.0f;
    int minInliers = 10;
    float confidence = 0.99f;
    int minImages = 2;
    // The chunk the others are aligned to; the first listed chunk when empty or not listed.
    std::shared_ptr<Chunk> reference;
    bool fitScale = true;
    std::map<std::uint32_t, matrix4x4<double>> transforms;

private:
    std::size_t referenceIndex(const Chunks& chunks) const;
};

}  // namespace quarvel

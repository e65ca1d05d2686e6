#pragma once

#include "core/matrix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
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
    // Photos of every chunk matched against those of every other chunk in a merged working
    // chunk; each chunk's tie points are triangulated in its own frame and the chunks joined to
    // the reference one by one along robust similarities of their common tie points. Matching
    // reports into the first 90 percent. std::runtime_error "Not enough cameras" when fewer than
    // two cameras are aligned in all chunks together (no result is added then).
    void alignByPoints(const Chunks& chunks, const ProgressCallback& progress);

    // A working chunk, in no document, with copies of the sensors and cameras of all chunks and
    // their photos and masks frame by frame; keys[i] receives the working keys of chunk i's
    // cameras. The chunks are not changed.
    static std::shared_ptr<Chunk> buildMergedChunk(const Chunks& chunks,
                                                   std::vector<std::set<std::uint32_t>>& keys);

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

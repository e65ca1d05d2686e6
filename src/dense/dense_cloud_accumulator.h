#pragma once

#include "camera/calibration.h"
#include "core/bbox.h"
#include "core/mutex.h"
#include "dense/depth_surface.h"
#include "image/typed_image.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace quarvel {

class DensePoints;

// Fuses the depth maps of many cameras into at most one point per cell of a regular grid over
// an oriented box: the candidate of greatest weight gives a cell its position and normal, the
// colour samples are averaged with the weights. Cells are spread over 64 buckets keyed by the
// two finest grid levels, each with its own lock, so that many threads add depth maps at once;
// a thread collects one image's candidates in its own pending lists and merges each bucket
// once. Calling order: setRegion; accumulate + flush from any threads; one build.
class DenseCloudAccumulator {
public:
    struct VertexType {
        float x = 0, y = 0, z = 0;
        float nx = 0, ny = 0, nz = 0;
        float weight = 0;
    };

    // Candidates of one bucket gathered by one thread: attributes hold K colour values times the
    // weight, then the weight, per entry.
    struct PendingList {
        std::vector<std::pair<int64_t, VertexType>> entries;
        std::vector<float> attributes;
    };

    struct Node {
        int value = 0;
        int child[2] = {-1, -1};
    };

    struct Bucket {
        std::vector<Node> nodes;
        int keyBits = 0;
        std::vector<VertexType> vertices;
        std::vector<float> attributes;
        Mutex mutex;

        // The caller holds mutex. Throws std::runtime_error "Index overflow" past 2^31 cells.
        void merge(PendingList& pending);
        int findOrInsert(int64_t key, int new_index);
        void release();
    };

    static constexpr int kBuckets = 64;

    oriented_bbox3<double> region;
    double cellSize = 0;
    int levels = 0;
    std::array<Bucket, kBuckets> buckets;

    void setRegion(const oriented_bbox3<double>& box, double cell_size);
    // Adds the candidates of one depth image (depth and weights one channel, same size; colour
    // empty or of the same size) to pending. camera_to_world maps camera space into the box's
    // frame. Images larger than 255 pixels on a side are walked in 128 x 128 tiles whose
    // conservative bound is tested against the box first.
    void accumulate(const typed_image<float>& depth,
                    const typed_image<float>& weights,
                    const any_image& colors,
                    const matrix4x4<double>& camera_to_world,
                    const Calibration& calibration,
                    PendingList* pending) const;
    // null_image for missing depth or weight pixels, image_size_mismatch "Image size mismatch"
    // for sizes that differ, the unsupported-data-type error for a bad colour type.
    void accumulateRect(const typed_image<float>& depth,
                        const typed_image<float>& weights,
                        const any_image& colors,
                        const matrix4x4<double>& camera_to_world,
                        const Calibration& calibration,
                        const PixelRect& rect,
                        PendingList* pending) const;
    // Merges every pending list into its bucket, taking free buckets before waiting for a busy
    // one; leaves the 64 lists empty.
    void flush(PendingList* pending);
    // Merges the pending lists of several depth images, pending[i] being image i's 64 lists, in
    // image order into every bucket, one thread per bucket. Cells then do not depend on which
    // thread produced which image: ties of weight keep the earlier image, and the colour sums
    // are added in the same order on every run. Leaves the lists empty.
    void mergeInOrder(std::vector<std::vector<PendingList>>& pending);
    // Appends every cell to target (its colour format decides the stored colours). m maps the
    // target's frame into the box's; positions and normals go through its inverse. Frees the
    // cells as they are copied.
    void build(DensePoints& target, const matrix4x4<double>& m);

private:
    template <class T>
    void accumulateRectTyped(const typed_image<float>& depth,
                             const typed_image<float>& weights,
                             const any_image& colors,
                             const matrix4x4<double>& camera_to_world,
                             const Calibration& calibration,
                             const PixelRect& rect,
                             PendingList* pending) const;
};

}  // namespace quarvel

#include "mesh/elevation/elevation_masks.h"

#include "camera/camera_transform.h"
#include "core/exceptions.h"
#include "crs/coordinate_transform.h"
#include "document/camera.h"
#include "document/frame.h"

#include <algorithm>
#include <vector>

namespace quarvel {

namespace {

constexpr size_t kBlock = 512;

}  // namespace

void maskByPhotoCoverage(typed_image<float>& raster,
                         const Frame& frame,
                         const CoordinateTransform& transform,
                         const double c0[2],
                         const double c1[2],
                         int min_count,
                         float no_data) {
    if (raster.data == nullptr) throw null_image();
    if (min_count <= 0) return;
    // Counts stop at the minimum, which a byte holds for every meaningful value.
    const int needed = std::min(min_count, 255);
    const size_t W = raster.width, H = raster.height;
    if (W == 0 || H == 0) return;
    const std::vector<std::shared_ptr<Camera>> cameras = frame.cameras();
    const size_t blocks_x = (W + kBlock - 1) / kBlock, blocks_y = (H + kBlock - 1) / kBlock;
    const int64_t blocks = int64_t(blocks_x * blocks_y);
    const size_t channels = size_t(raster.channels);
    const double dx = (c1[0] - c0[0]) / double(W), dy = (c1[1] - c0[1]) / double(H);

    StoredException failure;
#pragma omp parallel
    {
        std::vector<vector3<double>> points;
        std::vector<unsigned char> counts;
        std::vector<size_t> cells;
        try {
            points.reserve(kBlock * kBlock);
            counts.reserve(kBlock * kBlock);
            cells.reserve(kBlock * kBlock);
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(dynamic, 1)
        for (int64_t b = 0; b < blocks; ++b) {
            if (failure.hasException()) continue;
            try {
                const size_t bx = size_t(b) % blocks_x, by = size_t(b) / blocks_x;
                const size_t x0 = bx * kBlock, x1 = std::min(W, x0 + kBlock);
                const size_t y0 = by * kBlock, y1 = std::min(H, y0 + kBlock);
                points.clear();
                cells.clear();
                bbox3<double> box;
                for (size_t y = y0; y < y1; ++y) {
                    const float* row = raster.row(y);
                    for (size_t x = x0; x < x1; ++x) {
                        const float z = row[x * channels];
                        if (z == no_data) continue;
                        const vector3<double> p = transform.inverseTransform(vector3<double>(
                            c0[0] + (double(x) + 0.5) * dx, c0[1] + (double(y) + 0.5) * dy, z));
                        points.push_back(p);
                        cells.push_back(y * W + x);
                        box.add(p);
                    }
                }
                if (points.empty()) continue;
                counts.assign(points.size(), 0);
                oriented_bbox3<double> block_region;
                block_region.center = (box.min + box.max) * 0.5;
                block_region.size = box.max - box.min;
                for (const std::shared_ptr<Camera>& camera : cameras) {
                    const std::shared_ptr<CameraBase> base = camera ? camera->base() : nullptr;
                    if (!base || !base->enabled() || !base->isAligned() || !base->hasSensor())
                        continue;
                    if (!base->intersectsRegion(block_region)) continue;
                    const CameraTransform view = camera->cameraTransform();
                    for (size_t k = 0; k < points.size(); ++k)
                        if (counts[k] < needed && view.isInImage(points[k])) ++counts[k];
                }
                for (size_t k = 0; k < points.size(); ++k)
                    if (counts[k] < needed)
                        raster.row(cells[k] / W)[(cells[k] % W) * channels] = no_data;
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
}

}  // namespace quarvel

#pragma once

#include "camera/camera_transform.h"
#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// Adds one neighbour's photometric gradient along the reference camera's rays to the
// accumulators of reference patch 0 (`width0` x `height0` pixels at level offset (x_offset0,
// y_offset0)): for every pixel with a surface facing camera 0 (distance `camera0_depth`, normal
// `camera0_normals`) whose point projects into patch 1's processing area, the chained derivative
// d(ZNCC)/d(intensity) · d(intensity)/d(depth) · regularizationScale · depth / (n · ray),
// averaged over the contributing channels with the `dzncc10_weight` weights, is added to
// `camera_gradients10` and the mean weight to `camera_gradients10_weight`. `image1` holds patch
// 1 (width1 x height1, tightly packed, 1 or 3 channels). Returns when the device has finished.
// std::runtime_error "Unsupported data type" for another type or channel count; gpu_exception
// for patch values outside 0..65535 or buffers that are too small, before any launch.
void photometricGradient(const shared_device_buffer_typed<float>& camera0_depth,
                         const shared_device_buffer_typed<float>& camera0_normals,
                         const any_image& image1,
                         const shared_device_buffer_typed<float>& dzncc10,
                         const shared_device_buffer_typed<float>& dzncc10_weight,
                         shared_device_buffer_typed<float>& camera_gradients10,
                         shared_device_buffer_typed<float>& camera_gradients10_weight,
                         const CameraTransform& T0,
                         int width0,
                         int height0,
                         int x_offset0,
                         int y_offset0,
                         const CameraTransform& T1,
                         int width1,
                         int height1,
                         int x_offset1,
                         int y_offset1,
                         int proc_area_x_begin1,
                         int proc_area_y_begin1,
                         int proc_area_x_end1,
                         int proc_area_y_end1,
                         int downscale,
                         float regularizationScale);

}  // namespace gpu
}  // namespace quarvel

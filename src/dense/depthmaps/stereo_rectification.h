#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/matrix.h"
#include "image/typed_image.h"

namespace quarvel {

// Resamples a photo into the image its rectified camera (`calib`, placed by the camera-to-chunk
// transform `rectified`) takes from the same centre: for every rectified pixel the ray is turned
// into the photo's frame, projected and interpolated bilinearly. With a rolling shutter and a
// distance map (half the photo's size, or half the rectified size when `distance_rectified`),
// each pixel goes through the 3D point at that distance. The result has the photo's type and
// channels and the rectified size; unreachable pixels are 0. Empty for a photo without pixels or
// of type float16. std::runtime_error "Wrong depth map size: ..." for a distance map of another
// size. Rows run in parallel on the processor.
any_image rectifyImage(const any_image& source,
                       const CameraTransform& camera,
                       const matrix4x4<double>& rectified,
                       const WarpCalib& calib,
                       const typed_image<float>& distances,
                       bool distance_rectified);

template <class T>
typed_image<T> rectifyImage(const typed_image<T>& source,
                            const CameraTransform& camera,
                            const matrix4x4<double>& rectified,
                            const WarpCalib& calib,
                            const typed_image<float>& distances,
                            bool distance_rectified);

}  // namespace quarvel

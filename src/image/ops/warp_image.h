#pragma once

#include "core/matrix.h"
#include "core/vector.h"
#include "image/typed_image.h"

#include <cstddef>

namespace quarvel {

// What warping needs of the camera that took the photo. The camera layer implements it over its
// camera transform. Called from several threads at once, so it must not change state.
class ImageWarpSource {
public:
    virtual ~ImageWarpSource() = default;
    // Projects a homogeneous chunk-space point (w = 0 for a direction) to a pixel position
    // (pixel centres at i + 0.5); false when the point does not project.
    virtual bool projectHomogeneous(const vector4<double>& point, vector2<double>& pixel) const = 0;
    // True when the rolling shutter does not move.
    virtual bool rollingShutterIsZero() const = 0;
};

// What warping needs of the target calibration: its image size (the result size) and the
// camera-space ray through a pixel position. Called from several threads at once.
class ImageWarpTarget {
public:
    virtual ~ImageWarpTarget() = default;
    virtual size_t width() const = 0;
    virtual size_t height() const = 0;
    virtual vector3<double> unproject(const vector2<double>& pixel) const = 0;
};

// Resamples a photo into the pixel grid of another camera: each target pixel's ray, rotated by
// the target transform (camera to chunk, scale removed), is projected into the source and the
// photo sampled bilinearly; pixels without a source are 0 in every channel. With a rolling
// shutter and a depth map (half resolution of the target grid when depth_in_target, else of the
// photo; distances along the rays from the target centre) the pixels are projected as 3D points.
// Integer results are truncated toward zero and held within the type's range. A depth map of the
// wrong size raises image_size_mismatch "Wrong depth map size: ...". float16 photos are warped as
// float32 and converted back. An exception from the cameras inside the row loop is passed on.
any_image warpImage(const any_image& image,
                    const ImageWarpSource& source,
                    const matrix4x4<double>& target_transform,
                    const ImageWarpTarget& target,
                    const typed_image<float>& depth_map,
                    bool depth_in_target,
                    bool parallel = true);
template <class T>
typed_image<T> warpImage(const typed_image<T>& image,
                         const ImageWarpSource& source,
                         const matrix4x4<double>& target_transform,
                         const ImageWarpTarget& target,
                         const typed_image<float>& depth_map,
                         bool depth_in_target,
                         bool parallel = true);

}  // namespace quarvel

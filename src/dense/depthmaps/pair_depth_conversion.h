#pragma once

#include "camera/camera_transform.h"
#include "dense/depthmaps/depth_map_warp.h"
#include "image/typed_image.h"

namespace quarvel {

// In place: disparities of a pair's reference view become depths along the optical axis of
// rectified frame cameras (both calibrations of types 0 to 3). A disparity of FLT_MAX (no match)
// and any result that is not a positive finite number become 0. The map takes the reference
// calibration and pose. std::runtime_error "Unsupported calibration type" before any change
// when either calibration is of another type.
void disparityToDepthOnProcessor(DepthMapView& map,
                                 const matrix4x4<double>& transform,
                                 const matrix4x4<double>& partner_transform,
                                 const WarpCalib& calib,
                                 const WarpCalib& partner_calib);

// In place: disparities become distances from the reference centre along the pixel's ray, to
// the point of that ray nearest to the partner's ray. FLT_MAX and results that are not positive
// finite numbers become 0.
void disparityToDistanceOnProcessor(DepthMapView& map,
                                    const matrix4x4<double>& transform,
                                    const matrix4x4<double>& partner_transform,
                                    const WarpCalib& calib,
                                    const WarpCalib& partner_calib);

// Sets to `invalid` every sample whose 3D point falls within `border` pixels of the photo's
// edge, outside it, or on a mask byte 0. The mask counts only when it has the photo's size.
// The map's calibration and transform are the rectified view's (after the conversion).
void filterFrameBordersOnProcessor(DepthMapView& map,
                                   const CameraTransform& camera,
                                   const typed_image<unsigned char>& mask,
                                   int border,
                                   float invalid);

}  // namespace quarvel

namespace quarvel {

// The camera transform of a photo read at 1 / downscale of its full size: the calibration
// scaled about its principal point (or, for a film camera without calibration size, the pixel
// transform scaled), with the new image size.
CameraTransform scaleCameraTransform(const CameraTransform& camera,
                                     std::size_t width,
                                     std::size_t height,
                                     int downscale);

}  // namespace quarvel

#pragma once

#include "camera/camera_transform.h"
#include "camera/gpu_calibration.h"
#include "core/matrix.h"
#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

#include <cstddef>

namespace quarvel {

// The device kernels of the depth-map builder: photo rectification, disparity to depth or
// distance, border and mask filters and depth-map warps, each run on the calling thread's GPU
// context in strips of about a million pixels. Stateless: make one on the stack for a call.
// Every operation checks its sizes, buffers and cameras before anything is launched and throws
// gpu::gpu_exception when they do not fit (the caller then works on the processor); with no
// active GPU context it launches nothing. Images are packed rows of interleaved channels and
// maps are row-major floats with the row length as stride.
class DepthBuilderKernels {
public:
    // Resamples the photo `src` (width x height, cn channels) into the rectified image `dst`
    // (rwidth x rheight, same type and channels; allocated by the caller) of the camera `calib1`
    // with rotation R (camera to chunk) and the photo's centre. Pixels without a source are 0.
    // With useRollingShutter the photo's row motion is followed through the distance map
    // `depth_map` (dwidth x dheight, half the rectified size when depth_map_result_viewport,
    // else half the photo's size, odd sizes rounded up), measured from the rectified centre O.
    // std::runtime_error "Mismatched types!" and "Unsupported data type: <name>" for types
    // other than uint8, uint16, uint32 and float32.
    void imageRectify(const gpu::any_image& src,
                      gpu::any_image& dst,
                      const gpu::shared_device_buffer_typed<float>& depth_map,
                      int dwidth,
                      int dheight,
                      size_t width,
                      size_t height,
                      int cn,
                      size_t rwidth,
                      size_t rheight,
                      const WarpCalib& calib1,
                      vector3<double> O,
                      const matrix3x3<double>& R,
                      const CameraTransform& T0,
                      bool depth_map_result_viewport,
                      bool useRollingShutter);

    template <class T>
    void imageRectify(const gpu::shared_device_buffer_typed<T>& src,
                      gpu::shared_device_buffer_typed<T>& dst,
                      const gpu::shared_device_buffer_typed<float>& depth_map,
                      int dwidth,
                      int dheight,
                      size_t width,
                      size_t height,
                      int cn,
                      size_t rwidth,
                      size_t rheight,
                      const WarpCalib& calib1,
                      vector3<double> O,
                      const matrix3x3<double>& R,
                      const CameraTransform& T0,
                      bool depth_map_result_viewport,
                      bool useRollingShutter);

    // In place: disparities (FLT_MAX for none) become depths base / (x0 - x1), with x0 and x1
    // the first rows of the two inverse intrinsic matrices applied to the matching pixels; 0
    // where the depth is not positive.
    void disp2depth(gpu::shared_device_buffer_typed<float>& depth,
                    size_t width,
                    size_t height,
                    const vector3<double>& xf0,
                    const vector3<double>& xf1,
                    double base);

    // In place: disparities become the distance along the first camera's ray to the point
    // nearest the second camera's ray; T0, T1 turn the rays into a common frame and base is the
    // second centre minus the first in that frame.
    void disp2distance(gpu::shared_device_buffer_typed<float>& depth,
                       size_t width,
                       size_t height,
                       const WarpCalib& calib_l,
                       const WarpCalib& calib_r,
                       const matrix4x4<double>& T0,
                       const matrix4x4<double>& T1,
                       vector3<double> base);

    // In place: a depth (not equal to `nan`) whose point, T * (u d, v d, d, 1), projects through
    // the photo camera and `film` outside [border, border_x1] x [border, border_y1], or onto a
    // mask byte 0 (mask: im_width x im_height bytes, rows mask_step apart; may be empty),
    // becomes `nan`.
    void filterBordersFrame(gpu::shared_device_buffer_typed<float>& depth,
                            const gpu::shared_device_buffer_typed<unsigned char>& mask,
                            size_t width,
                            size_t height,
                            int im_width,
                            int im_height,
                            int mask_step,
                            int border,
                            int border_x1,
                            int border_y1,
                            float nan,
                            const Calibration& calib,
                            const matrix3x3<double>& film,
                            const matrix4x4<double>& T);

    // The same for a depth map of any camera `calibd`: the point is the pixel's ray at the
    // sample's value, taken by T into the photo camera `calibc`'s frame.
    void filterBorders(gpu::shared_device_buffer_typed<float>& depth,
                       const gpu::shared_device_buffer_typed<unsigned char>& mask,
                       size_t width,
                       size_t height,
                       int im_width,
                       int im_height,
                       int mask_step,
                       int border,
                       int border_x1,
                       int border_y1,
                       float nan,
                       const WarpCalib& calibd,
                       const Calibration& calibc,
                       const matrix3x3<double>& film,
                       const matrix4x4<double>& T);

    // Backward warp of depth map 0 into the grid of map 1 (same centre, frame cameras): T0 maps
    // a target pixel to a homogeneous source pixel, the third row of T1 gives the depth factor,
    // A0_inv is the source's inverse intrinsic matrix. Every target sample is written (0 where
    // no value results); triangles seen from behind or within acos(sqrt(angle_thresh2)) of
    // edge-on are rejected. depth0 and depth1 must be different buffers.
    void warpDepthMapFrameToFrame(const gpu::shared_device_buffer_typed<float>& depth0,
                                  gpu::shared_device_buffer_typed<float>& depth1,
                                  size_t width0,
                                  size_t height0,
                                  const matrix3x3<double>& T0,
                                  size_t width1,
                                  size_t height1,
                                  const matrix3x3<double>& T1,
                                  const matrix3x3<double>& A0_inv,
                                  float angle_thresh2);

    // The same between any two camera models; T takes target-camera points into the source
    // camera's frame.
    void warpDepthMapAnyToAny(const gpu::shared_device_buffer_typed<float>& depth0,
                              gpu::shared_device_buffer_typed<float>& depth1,
                              size_t width0,
                              size_t height0,
                              const WarpCalib& calib0,
                              size_t width1,
                              size_t height1,
                              const WarpCalib& calib1,
                              const matrix4x4<double>& T,
                              float angle_thresh2);
};

}  // namespace quarvel

#pragma once

#include "camera/camera_transform.h"
#include "gpu/any_image.h"
#include "gpu/shared_device_buffer.h"

namespace quarvel {
namespace gpu {

// Warps the neighbour photo region `image1` (patch 1, camera T1) onto the reference patch 0 of
// camera T0 through the surfaces of the two distance and normal maps (those of the triangle
// rasterization): per reference pixel the warped colour `image10`, the viewing weight
// `weight10` and the warp state `mask10` (1 within 3 pixels of the patch edge, 2 inside; a 2 is
// final), and the distances of every state-2 pixel inside patch 0's processing area added to
// `sum_depth0` and `sum_depth1` (sum, count). Patch values are pixels at the level's scale and
// must lie in 0..65535; patch 1's processing area must end at least one pixel before its edge
// (bilinear sampling reads the next column and row). Returns when the device has finished.
// std::runtime_error "Unsupported data type" when the images' types differ or are not 2, 4, 7
// or 8; gpu_exception for patch values or buffers that do not fit, before any launch.
void warpImage(any_image& image10,
               shared_device_buffer_typed<float>& weight10,
               shared_device_buffer_typed<unsigned char>& mask10,
               const any_image& image1,
               const shared_device_buffer_typed<float>& camera_depth0,
               const shared_device_buffer_typed<float>& camera_depth1,
               const shared_device_buffer_typed<float>& camera_normals0,
               const shared_device_buffer_typed<float>& camera_normals1,
               const CameraTransform& T0,
               int width0,
               int height0,
               int x_offset0,
               int y_offset0,
               shared_device_buffer_typed<float>& sum_depth0,
               const CameraTransform& T1,
               int width1,
               int height1,
               int x_offset1,
               int y_offset1,
               shared_device_buffer_typed<float>& sum_depth1,
               int proc_area_x_begin0,
               int proc_area_y_begin0,
               int proc_area_x_end0,
               int proc_area_y_end0,
               int proc_area_x_begin1,
               int proc_area_y_begin1,
               int proc_area_x_end1,
               int proc_area_y_end1,
               int downscale,
               int cn);

// The same on typed pixel buffers of T (unsigned char, unsigned short, unsigned int, float).
template <class T>
void warpImage(shared_device_buffer_typed<T>& image10,
               shared_device_buffer_typed<float>& weight10,
               shared_device_buffer_typed<unsigned char>& mask10,
               const shared_device_buffer_typed<T>& image1,
               const shared_device_buffer_typed<float>& camera_depth0,
               const shared_device_buffer_typed<float>& camera_depth1,
               const shared_device_buffer_typed<float>& camera_normals0,
               const shared_device_buffer_typed<float>& camera_normals1,
               const CameraTransform& T0,
               int width0,
               int height0,
               int x_offset0,
               int y_offset0,
               shared_device_buffer_typed<float>& sum_depth0,
               const CameraTransform& T1,
               int width1,
               int height1,
               int x_offset1,
               int y_offset1,
               shared_device_buffer_typed<float>& sum_depth1,
               int proc_area_x_begin0,
               int proc_area_y_begin0,
               int proc_area_x_end0,
               int proc_area_y_end0,
               int proc_area_x_begin1,
               int proc_area_y_begin1,
               int proc_area_x_end1,
               int proc_area_y_end1,
               int downscale,
               int cn);

}  // namespace gpu
}  // namespace quarvel

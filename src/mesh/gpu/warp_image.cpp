#include "mesh/gpu/warp_image.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/device_camera.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/patch_records.h"
#include "mesh/gpu/refinement_programs.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quarvel {
namespace gpu {
namespace {

// A 16-byte device record of a patch, made afresh for each OpenCL launch.
shared_device_buffer patchBuffer(const patch_info_t& info) {
    shared_device_buffer buffer;
    buffer.reserve(sizeof(info), 1.0f);
    buffer.upload(&info, sizeof(info));
    return buffer;
}

}  // namespace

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
               int cn) {
    const patch_info_t patch0 = makePatchInfo("0",
                                              width0,
                                              height0,
                                              x_offset0,
                                              y_offset0,
                                              proc_area_x_begin0,
                                              proc_area_y_begin0,
                                              proc_area_x_end0,
                                              proc_area_y_end0);
    const patch_info_t patch1 = makePatchInfo("1",
                                              width1,
                                              height1,
                                              x_offset1,
                                              y_offset1,
                                              proc_area_x_begin1,
                                              proc_area_y_begin1,
                                              proc_area_x_end1,
                                              proc_area_y_end1);
    if (width0 == 0 || height0 == 0) return;
    if (refinementBackend() == kBackendNone) return;
    if (downscale < 1 || cn < 1) {
        throw gpu_exception("Warp downscale " + std::to_string(downscale) + " and channel count " +
                            std::to_string(cn) + " must be at least 1");
    }
    // Sampling reads one column and one row past the sample, which must stay inside patch 1;
    // an empty processing area samples nothing.
    const bool samples =
        proc_area_x_begin1 < proc_area_x_end1 && proc_area_y_begin1 < proc_area_y_end1;
    if (samples && (proc_area_x_end1 > width1 - 1 || proc_area_y_end1 > height1 - 1)) {
        throw gpu_exception(
            "Processing area of patch 1 ends at (" + std::to_string(proc_area_x_end1) + ", " +
            std::to_string(proc_area_y_end1) + "), past its " + std::to_string(width1) + " x " +
            std::to_string(height1) + " samples less one");
    }
    const long long pixels0 = static_cast<long long>(width0) * height0;
    const long long pixels1 = static_cast<long long>(width1) * height1;
    refinementInt(pixels0 * std::max(cn, 3), "Patch 0 samples");
    refinementInt(pixels1 * std::max(cn, 3), "Patch 1 samples");
    requireElements(image10, pixels0 * cn, "image10");
    requireElements(weight10, pixels0, "weight10");
    requireElements(mask10, pixels0, "mask10");
    requireElements(camera_depth0, pixels0, "camera_depth0");
    requireElements(camera_normals0, 3 * pixels0, "camera_normals0");
    requireElements(image1, pixels1 * cn, "image1");
    requireElements(camera_depth1, pixels1, "camera_depth1");
    requireElements(camera_normals1, 3 * pixels1, "camera_normals1");
    requireElements(sum_depth0, 2, "sum_depth0");
    requireElements(sum_depth1, 2, "sum_depth1");

    for (const LaunchStrip& strip : strips2D(width0, height0)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_warpImage<T>(strip.ws,
                                    image10.ptr(),
                                    weight10.ptr(),
                                    mask10.ptr(),
                                    image1.ptr(),
                                    camera_depth0.ptr(),
                                    camera_depth1.ptr(),
                                    sum_depth0.ptr(),
                                    sum_depth1.ptr(),
                                    camera_normals0.ptr(),
                                    camera_normals1.ptr(),
                                    T0,
                                    width0,
                                    height0,
                                    x_offset0,
                                    y_offset0,
                                    T1,
                                    width1,
                                    height1,
                                    x_offset1,
                                    y_offset1,
                                    proc_area_x_begin0,
                                    proc_area_y_begin0,
                                    proc_area_x_end0,
                                    proc_area_y_end0,
                                    proc_area_x_begin1,
                                    proc_area_y_begin1,
                                    proc_area_x_end1,
                                    proc_area_y_end1,
                                    downscale,
                                    cn,
                                    strip.first,
                                    context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            const shared_device_buffer patch0_info = patchBuffer(patch0);
            const shared_device_buffer patch1_info = patchBuffer(patch1);
            const DeviceCamera c0 = makeDeviceCamera(T0);
            const DeviceCamera c1 = makeDeviceCamera(T1);
            warpImageKernel<T>().run(strip.ws,
                                     image10,
                                     weight10,
                                     mask10,
                                     image1,
                                     camera_depth0,
                                     camera_depth1,
                                     sum_depth0,
                                     sum_depth1,
                                     camera_normals0,
                                     camera_normals1,
                                     c0.c,
                                     c0.s,
                                     c0.f,
                                     c0.finv,
                                     c0.t,
                                     c0.tinv,
                                     patch0_info,
                                     c1.c,
                                     c1.s,
                                     c1.f,
                                     c1.finv,
                                     c1.t,
                                     c1.tinv,
                                     patch1_info,
                                     downscale,
                                     cn,
                                     strip.first);
        }
    }
}

template void warpImage<unsigned char>(shared_device_buffer_typed<unsigned char>&,
                                       shared_device_buffer_typed<float>&,
                                       shared_device_buffer_typed<unsigned char>&,
                                       const shared_device_buffer_typed<unsigned char>&,
                                       const shared_device_buffer_typed<float>&,
                                       const shared_device_buffer_typed<float>&,
                                       const shared_device_buffer_typed<float>&,
                                       const shared_device_buffer_typed<float>&,
                                       const CameraTransform&,
                                       int,
                                       int,
                                       int,
                                       int,
                                       shared_device_buffer_typed<float>&,
                                       const CameraTransform&,
                                       int,
                                       int,
                                       int,
                                       int,
                                       shared_device_buffer_typed<float>&,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int,
                                       int);
template void warpImage<unsigned short>(shared_device_buffer_typed<unsigned short>&,
                                        shared_device_buffer_typed<float>&,
                                        shared_device_buffer_typed<unsigned char>&,
                                        const shared_device_buffer_typed<unsigned short>&,
                                        const shared_device_buffer_typed<float>&,
                                        const shared_device_buffer_typed<float>&,
                                        const shared_device_buffer_typed<float>&,
                                        const shared_device_buffer_typed<float>&,
                                        const CameraTransform&,
                                        int,
                                        int,
                                        int,
                                        int,
                                        shared_device_buffer_typed<float>&,
                                        const CameraTransform&,
                                        int,
                                        int,
                                        int,
                                        int,
                                        shared_device_buffer_typed<float>&,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int,
                                        int);
template void warpImage<unsigned int>(shared_device_buffer_typed<unsigned int>&,
                                      shared_device_buffer_typed<float>&,
                                      shared_device_buffer_typed<unsigned char>&,
                                      const shared_device_buffer_typed<unsigned int>&,
                                      const shared_device_buffer_typed<float>&,
                                      const shared_device_buffer_typed<float>&,
                                      const shared_device_buffer_typed<float>&,
                                      const shared_device_buffer_typed<float>&,
                                      const CameraTransform&,
                                      int,
                                      int,
                                      int,
                                      int,
                                      shared_device_buffer_typed<float>&,
                                      const CameraTransform&,
                                      int,
                                      int,
                                      int,
                                      int,
                                      shared_device_buffer_typed<float>&,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int,
                                      int);
template void warpImage<float>(shared_device_buffer_typed<float>&,
                               shared_device_buffer_typed<float>&,
                               shared_device_buffer_typed<unsigned char>&,
                               const shared_device_buffer_typed<float>&,
                               const shared_device_buffer_typed<float>&,
                               const shared_device_buffer_typed<float>&,
                               const shared_device_buffer_typed<float>&,
                               const shared_device_buffer_typed<float>&,
                               const CameraTransform&,
                               int,
                               int,
                               int,
                               int,
                               shared_device_buffer_typed<float>&,
                               const CameraTransform&,
                               int,
                               int,
                               int,
                               int,
                               shared_device_buffer_typed<float>&,
                               int,
                               int,
                               int,
                               int,
                               int,
                               int,
                               int,
                               int,
                               int,
                               int);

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
               int cn) {
    if (image10.type != image1.type) throw std::runtime_error("Unsupported data type");
    auto typed = [&](auto sample) {
        using T = decltype(sample);
        shared_device_buffer_typed<T> target = image10.typedBuffer<T>();
        const shared_device_buffer_typed<T> source = image1.typedBuffer<T>();
        warpImage<T>(target,
                     weight10,
                     mask10,
                     source,
                     camera_depth0,
                     camera_depth1,
                     camera_normals0,
                     camera_normals1,
                     T0,
                     width0,
                     height0,
                     x_offset0,
                     y_offset0,
                     sum_depth0,
                     T1,
                     width1,
                     height1,
                     x_offset1,
                     y_offset1,
                     sum_depth1,
                     proc_area_x_begin0,
                     proc_area_y_begin0,
                     proc_area_x_end0,
                     proc_area_y_end0,
                     proc_area_x_begin1,
                     proc_area_y_begin1,
                     proc_area_x_end1,
                     proc_area_y_end1,
                     downscale,
                     cn);
    };
    switch (image10.type) {
        case 2:
            return typed(static_cast<unsigned char>(0));
        case 4:
            return typed(static_cast<unsigned short>(0));
        case 7:
            return typed(0u);
        case 8:
            return typed(0.0f);
        default:
            throw std::runtime_error("Unsupported data type");
    }
}

}  // namespace gpu
}  // namespace quarvel

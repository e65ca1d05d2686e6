#include "mesh/gpu/photometric_gradient.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/device_camera.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/patch_records.h"
#include "mesh/gpu/refinement_programs.h"

#include <stdexcept>
#include <string>

namespace quarvel {
namespace gpu {
namespace {

shared_device_buffer patchBuffer(const patch_info_t& info) {
    shared_device_buffer buffer;
    buffer.reserve(sizeof(info), 1.0f);
    buffer.upload(&info, sizeof(info));
    return buffer;
}

template <int CN, class T>
void launchPhotometricGradient(const shared_device_buffer_typed<float>& camera0_depth,
                               const shared_device_buffer_typed<float>& camera0_normals,
                               const shared_device_buffer_typed<T>& image1,
                               const shared_device_buffer_typed<float>& dzncc10,
                               const shared_device_buffer_typed<float>& dzncc10_weight,
                               shared_device_buffer_typed<float>& camera_gradients10,
                               shared_device_buffer_typed<float>& camera_gradients10_weight,
                               const CameraTransform& T0,
                               const patch_info_t& patch0,
                               const CameraTransform& T1,
                               const patch_info_t& patch1,
                               int downscale,
                               float regularizationScale) {
    for (const LaunchStrip& strip : strips2D(patch0.width, patch0.height)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_photometricGradient<CN, T>(strip.ws,
                                                  camera0_depth.ptr(),
                                                  camera0_normals.ptr(),
                                                  image1.ptr(),
                                                  dzncc10.ptr(),
                                                  dzncc10_weight.ptr(),
                                                  camera_gradients10.ptr(),
                                                  camera_gradients10_weight.ptr(),
                                                  T0,
                                                  patch0.width,
                                                  patch0.height,
                                                  patch0.x_offset,
                                                  patch0.y_offset,
                                                  T1,
                                                  patch1.width,
                                                  patch1.height,
                                                  patch1.x_offset,
                                                  patch1.y_offset,
                                                  patch1.proc_area_x_begin,
                                                  patch1.proc_area_y_begin,
                                                  patch1.proc_area_x_end,
                                                  patch1.proc_area_y_end,
                                                  downscale,
                                                  regularizationScale,
                                                  strip.first,
                                                  context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            const shared_device_buffer patch0_info = patchBuffer(patch0);
            const shared_device_buffer patch1_info = patchBuffer(patch1);
            const DeviceCamera c1 = makeDeviceCamera(T1);
            const DeviceCamera c0 = makeDeviceCamera(T0);
            photometricGradientKernel<T>(CN).run(strip.ws,
                                                 camera0_depth,
                                                 camera0_normals,
                                                 image1,
                                                 dzncc10,
                                                 dzncc10_weight,
                                                 camera_gradients10,
                                                 camera_gradients10_weight,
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
                                                 regularizationScale,
                                                 strip.first);
        }
    }
}

template <class T>
void byChannels(const shared_device_buffer_typed<float>& camera0_depth,
                const shared_device_buffer_typed<float>& camera0_normals,
                const any_image& image,
                const shared_device_buffer_typed<float>& dzncc10,
                const shared_device_buffer_typed<float>& dzncc10_weight,
                shared_device_buffer_typed<float>& camera_gradients10,
                shared_device_buffer_typed<float>& camera_gradients10_weight,
                const CameraTransform& T0,
                const patch_info_t& patch0,
                const CameraTransform& T1,
                const patch_info_t& patch1,
                int downscale,
                float regularizationScale) {
    const int cn = image.channels;
    if (cn != 1 && cn != 3) throw std::runtime_error("Unsupported data type");
    if (patch0.width == 0 || patch0.height == 0) return;
    if (refinementBackend() == kBackendNone) return;
    if (downscale < 1) {
        throw gpu_exception("Gradient downscale " + std::to_string(downscale) + " is below 1");
    }
    const shared_device_buffer_typed<T> image1 = image.typedBuffer<T>();
    const long long pixels0 = static_cast<long long>(patch0.width) * patch0.height;
    const long long pixels1 = static_cast<long long>(patch1.width) * patch1.height;
    requireElements(camera0_depth, pixels0, "camera0_depth");
    requireElements(camera0_normals, 3 * pixels0, "camera0_normals");
    requireElements(image1, cn * pixels1, "image1");
    requireElements(dzncc10, cn * pixels0, "dzncc10");
    requireElements(dzncc10_weight, cn * pixels0, "dzncc10_weight");
    requireElements(camera_gradients10, pixels0, "camera_gradients10");
    requireElements(camera_gradients10_weight, pixels0, "camera_gradients10_weight");
    if (cn == 1) {
        launchPhotometricGradient<1, T>(camera0_depth,
                                        camera0_normals,
                                        image1,
                                        dzncc10,
                                        dzncc10_weight,
                                        camera_gradients10,
                                        camera_gradients10_weight,
                                        T0,
                                        patch0,
                                        T1,
                                        patch1,
                                        downscale,
                                        regularizationScale);
    } else {
        launchPhotometricGradient<3, T>(camera0_depth,
                                        camera0_normals,
                                        image1,
                                        dzncc10,
                                        dzncc10_weight,
                                        camera_gradients10,
                                        camera_gradients10_weight,
                                        T0,
                                        patch0,
                                        T1,
                                        patch1,
                                        downscale,
                                        regularizationScale);
    }
}

}  // namespace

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
                         float regularizationScale) {
    if (image1.type != 2 && image1.type != 4 && image1.type != 7 && image1.type != 8) {
        throw std::runtime_error("Unsupported data type");
    }
    if (image1.channels != 1 && image1.channels != 3) {
        throw std::runtime_error("Unsupported data type");
    }
    const patch_info_t patch0 =
        makePatchInfo("0", width0, height0, x_offset0, y_offset0, 0, 0, 0, 0);
    const patch_info_t patch1 = makePatchInfo("1",
                                              width1,
                                              height1,
                                              x_offset1,
                                              y_offset1,
                                              proc_area_x_begin1,
                                              proc_area_y_begin1,
                                              proc_area_x_end1,
                                              proc_area_y_end1);
    switch (image1.type) {
        case 2:
            return byChannels<unsigned char>(camera0_depth,
                                             camera0_normals,
                                             image1,
                                             dzncc10,
                                             dzncc10_weight,
                                             camera_gradients10,
                                             camera_gradients10_weight,
                                             T0,
                                             patch0,
                                             T1,
                                             patch1,
                                             downscale,
                                             regularizationScale);
        case 4:
            return byChannels<unsigned short>(camera0_depth,
                                              camera0_normals,
                                              image1,
                                              dzncc10,
                                              dzncc10_weight,
                                              camera_gradients10,
                                              camera_gradients10_weight,
                                              T0,
                                              patch0,
                                              T1,
                                              patch1,
                                              downscale,
                                              regularizationScale);
        case 7:
            return byChannels<unsigned int>(camera0_depth,
                                            camera0_normals,
                                            image1,
                                            dzncc10,
                                            dzncc10_weight,
                                            camera_gradients10,
                                            camera_gradients10_weight,
                                            T0,
                                            patch0,
                                            T1,
                                            patch1,
                                            downscale,
                                            regularizationScale);
        default:
            return byChannels<float>(camera0_depth,
                                     camera0_normals,
                                     image1,
                                     dzncc10,
                                     dzncc10_weight,
                                     camera_gradients10,
                                     camera_gradients10_weight,
                                     T0,
                                     patch0,
                                     T1,
                                     patch1,
                                     downscale,
                                     regularizationScale);
    }
}

}  // namespace gpu
}  // namespace quarvel

#include "mesh/gpu/zncc.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "mesh/gpu/cuda_refine_kernels.h"
#include "mesh/gpu/fill_memory.h"
#include "mesh/gpu/launch_shapes.h"
#include "mesh/gpu/refinement_programs.h"

#include <stdexcept>
#include <string>

namespace quarvel {
namespace gpu {
namespace {

void checkChannels(int cn) {
    if (cn != 1 && cn != 3) throw std::runtime_error("Unsupported data type");
}

// Sizes shared by the per-pixel operations, checked before anything is launched.
template <class T>
void checkPixels(const shared_device_buffer_typed<T>& buffer,
                 int width,
                 int height,
                 int per_pixel,
                 const char* name) {
    const long long count = static_cast<long long>(width) * height * per_pixel;
    refinementInt(count, "Image samples");
    requireElements(buffer, count, name);
}

template <int CN, class T>
void launchCalcZNCC(const shared_device_buffer_typed<T>& image0,
                    const shared_device_buffer_typed<T>& image10,
                    const shared_device_buffer_typed<unsigned char>& mask10,
                    shared_device_buffer_typed<float>& zncc10,
                    shared_device_buffer_typed<float>& alpha_,
                    shared_device_buffer_typed<float>& beta_,
                    shared_device_buffer_typed<float>& gamma_,
                    int width,
                    int height) {
    for (const LaunchStrip& strip : strips2D(width, height)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_calcZNCC<CN, T>(strip.ws,
                                       image0.ptr(),
                                       image10.ptr(),
                                       mask10.ptr(),
                                       zncc10.ptr(),
                                       alpha_.ptr(),
                                       beta_.ptr(),
                                       gamma_.ptr(),
                                       width,
                                       height,
                                       strip.first,
                                       context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            calcZnccKernel<T>(CN).run(strip.ws,
                                      image0,
                                      image10,
                                      mask10,
                                      zncc10,
                                      alpha_,
                                      beta_,
                                      gamma_,
                                      width,
                                      height,
                                      strip.first);
        }
    }
}

template <int CN, class T>
void launchCalcDZNCC(const shared_device_buffer_typed<T>& image0,
                     const shared_device_buffer_typed<T>& image10,
                     const shared_device_buffer_typed<unsigned char>& mask10,
                     const shared_device_buffer_typed<float>& zncc10,
                     const shared_device_buffer_typed<float>& alpha_,
                     const shared_device_buffer_typed<float>& beta_,
                     const shared_device_buffer_typed<float>& gamma_,
                     shared_device_buffer_typed<float>& dzncc10,
                     shared_device_buffer_typed<float>& dzncc10_weight,
                     int width,
                     int height) {
    for (const LaunchStrip& strip : strips2D(width, height)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_calcDZNCC<CN, T>(strip.ws,
                                        image0.ptr(),
                                        image10.ptr(),
                                        mask10.ptr(),
                                        zncc10.ptr(),
                                        alpha_.ptr(),
                                        beta_.ptr(),
                                        gamma_.ptr(),
                                        dzncc10.ptr(),
                                        dzncc10_weight.ptr(),
                                        width,
                                        height,
                                        strip.first,
                                        context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            calcDZnccKernel<T>(CN).run(strip.ws,
                                       image0,
                                       image10,
                                       mask10,
                                       zncc10,
                                       alpha_,
                                       beta_,
                                       gamma_,
                                       dzncc10,
                                       dzncc10_weight,
                                       width,
                                       height,
                                       strip.first);
        }
    }
}

template <class T>
void pair(const any_image& image0,
          const any_image& image10,
          const shared_device_buffer_typed<unsigned char>& mask10,
          shared_device_buffer_typed<float>& alpha_,
          shared_device_buffer_typed<float>& beta_,
          shared_device_buffer_typed<float>& gamma_,
          shared_device_buffer_typed<float>& zncc10,
          shared_device_buffer_typed<float>& dzncc10,
          shared_device_buffer_typed<float>& dzncc10_weight,
          int width,
          int height,
          int cn) {
    const shared_device_buffer_typed<T> view0 = image0.typedBuffer<T>();
    const shared_device_buffer_typed<T> view10 = image10.typedBuffer<T>();
    // Every strip of the correlation pass ends before the derivative pass reads its neighbours'
    // coefficients.
    calcZNCCByChannels<T>(view0, view10, mask10, zncc10, alpha_, beta_, gamma_, width, height, cn);
    calcDZNCCByChannels<T>(view0,
                           view10,
                           mask10,
                           zncc10,
                           alpha_,
                           beta_,
                           gamma_,
                           dzncc10,
                           dzncc10_weight,
                           width,
                           height,
                           cn);
}

}  // namespace

template <class T>
void calcZNCCByChannels(const shared_device_buffer_typed<T>& image0,
                        const shared_device_buffer_typed<T>& image10,
                        const shared_device_buffer_typed<unsigned char>& mask10,
                        shared_device_buffer_typed<float>& zncc10,
                        shared_device_buffer_typed<float>& alpha_,
                        shared_device_buffer_typed<float>& beta_,
                        shared_device_buffer_typed<float>& gamma_,
                        int width,
                        int height,
                        int cn) {
    checkChannels(cn);
    if (width <= 0 || height <= 0 || refinementBackend() == kBackendNone) return;
    checkPixels(image0, width, height, cn, "image0");
    checkPixels(image10, width, height, cn, "image10");
    checkPixels(mask10, width, height, 1, "mask10");
    checkPixels(zncc10, width, height, cn, "zncc10");
    checkPixels(alpha_, width, height, cn, "alpha_");
    checkPixels(beta_, width, height, cn, "beta_");
    checkPixels(gamma_, width, height, cn, "gamma_");
    if (cn == 1) {
        launchCalcZNCC<1, T>(image0, image10, mask10, zncc10, alpha_, beta_, gamma_, width, height);
    } else {
        launchCalcZNCC<3, T>(image0, image10, mask10, zncc10, alpha_, beta_, gamma_, width, height);
    }
}

template <class T>
void calcDZNCCByChannels(const shared_device_buffer_typed<T>& image0,
                         const shared_device_buffer_typed<T>& image10,
                         const shared_device_buffer_typed<unsigned char>& mask10,
                         const shared_device_buffer_typed<float>& zncc10,
                         const shared_device_buffer_typed<float>& alpha_,
                         const shared_device_buffer_typed<float>& beta_,
                         const shared_device_buffer_typed<float>& gamma_,
                         shared_device_buffer_typed<float>& dzncc10,
                         shared_device_buffer_typed<float>& dzncc10_weight,
                         int width,
                         int height,
                         int cn) {
    checkChannels(cn);
    if (width <= 0 || height <= 0 || refinementBackend() == kBackendNone) return;
    checkPixels(image0, width, height, cn, "image0");
    checkPixels(image10, width, height, cn, "image10");
    checkPixels(mask10, width, height, 1, "mask10");
    checkPixels(zncc10, width, height, cn, "zncc10");
    checkPixels(alpha_, width, height, cn, "alpha_");
    checkPixels(beta_, width, height, cn, "beta_");
    checkPixels(gamma_, width, height, cn, "gamma_");
    checkPixels(dzncc10, width, height, cn, "dzncc10");
    checkPixels(dzncc10_weight, width, height, cn, "dzncc10_weight");
    if (cn == 1) {
        launchCalcDZNCC<1, T>(image0,
                              image10,
                              mask10,
                              zncc10,
                              alpha_,
                              beta_,
                              gamma_,
                              dzncc10,
                              dzncc10_weight,
                              width,
                              height);
    } else {
        launchCalcDZNCC<3, T>(image0,
                              image10,
                              mask10,
                              zncc10,
                              alpha_,
                              beta_,
                              gamma_,
                              dzncc10,
                              dzncc10_weight,
                              width,
                              height);
    }
}

template void calcZNCCByChannels<unsigned char>(const shared_device_buffer_typed<unsigned char>&,
                                                const shared_device_buffer_typed<unsigned char>&,
                                                const shared_device_buffer_typed<unsigned char>&,
                                                shared_device_buffer_typed<float>&,
                                                shared_device_buffer_typed<float>&,
                                                shared_device_buffer_typed<float>&,
                                                shared_device_buffer_typed<float>&,
                                                int,
                                                int,
                                                int);
template void calcDZNCCByChannels<unsigned char>(const shared_device_buffer_typed<unsigned char>&,
                                                 const shared_device_buffer_typed<unsigned char>&,
                                                 const shared_device_buffer_typed<unsigned char>&,
                                                 const shared_device_buffer_typed<float>&,
                                                 const shared_device_buffer_typed<float>&,
                                                 const shared_device_buffer_typed<float>&,
                                                 const shared_device_buffer_typed<float>&,
                                                 shared_device_buffer_typed<float>&,
                                                 shared_device_buffer_typed<float>&,
                                                 int,
                                                 int,
                                                 int);
template void calcZNCCByChannels<unsigned short>(const shared_device_buffer_typed<unsigned short>&,
                                                 const shared_device_buffer_typed<unsigned short>&,
                                                 const shared_device_buffer_typed<unsigned char>&,
                                                 shared_device_buffer_typed<float>&,
                                                 shared_device_buffer_typed<float>&,
                                                 shared_device_buffer_typed<float>&,
                                                 shared_device_buffer_typed<float>&,
                                                 int,
                                                 int,
                                                 int);
template void calcDZNCCByChannels<unsigned short>(const shared_device_buffer_typed<unsigned short>&,
                                                  const shared_device_buffer_typed<unsigned short>&,
                                                  const shared_device_buffer_typed<unsigned char>&,
                                                  const shared_device_buffer_typed<float>&,
                                                  const shared_device_buffer_typed<float>&,
                                                  const shared_device_buffer_typed<float>&,
                                                  const shared_device_buffer_typed<float>&,
                                                  shared_device_buffer_typed<float>&,
                                                  shared_device_buffer_typed<float>&,
                                                  int,
                                                  int,
                                                  int);
template void calcZNCCByChannels<unsigned int>(const shared_device_buffer_typed<unsigned int>&,
                                               const shared_device_buffer_typed<unsigned int>&,
                                               const shared_device_buffer_typed<unsigned char>&,
                                               shared_device_buffer_typed<float>&,
                                               shared_device_buffer_typed<float>&,
                                               shared_device_buffer_typed<float>&,
                                               shared_device_buffer_typed<float>&,
                                               int,
                                               int,
                                               int);
template void calcDZNCCByChannels<unsigned int>(const shared_device_buffer_typed<unsigned int>&,
                                                const shared_device_buffer_typed<unsigned int>&,
                                                const shared_device_buffer_typed<unsigned char>&,
                                                const shared_device_buffer_typed<float>&,
                                                const shared_device_buffer_typed<float>&,
                                                const shared_device_buffer_typed<float>&,
                                                const shared_device_buffer_typed<float>&,
                                                shared_device_buffer_typed<float>&,
                                                shared_device_buffer_typed<float>&,
                                                int,
                                                int,
                                                int);
template void calcZNCCByChannels<float>(const shared_device_buffer_typed<float>&,
                                        const shared_device_buffer_typed<float>&,
                                        const shared_device_buffer_typed<unsigned char>&,
                                        shared_device_buffer_typed<float>&,
                                        shared_device_buffer_typed<float>&,
                                        shared_device_buffer_typed<float>&,
                                        shared_device_buffer_typed<float>&,
                                        int,
                                        int,
                                        int);
template void calcDZNCCByChannels<float>(const shared_device_buffer_typed<float>&,
                                         const shared_device_buffer_typed<float>&,
                                         const shared_device_buffer_typed<unsigned char>&,
                                         const shared_device_buffer_typed<float>&,
                                         const shared_device_buffer_typed<float>&,
                                         const shared_device_buffer_typed<float>&,
                                         const shared_device_buffer_typed<float>&,
                                         shared_device_buffer_typed<float>&,
                                         shared_device_buffer_typed<float>&,
                                         int,
                                         int,
                                         int);

void calcZNCCPair(const any_image& image0,
                  const any_image& image10,
                  const shared_device_buffer_typed<unsigned char>& mask10,
                  shared_device_buffer_typed<float>& alpha_,
                  shared_device_buffer_typed<float>& beta_,
                  shared_device_buffer_typed<float>& gamma_,
                  shared_device_buffer_typed<float>& zncc10,
                  shared_device_buffer_typed<float>& dzncc10,
                  shared_device_buffer_typed<float>& dzncc10_weight,
                  int width,
                  int height,
                  int cn) {
    if (image0.type != image10.type) throw std::runtime_error("Unsupported data type");
    switch (image0.type) {
        case 2:
            return pair<unsigned char>(image0,
                                       image10,
                                       mask10,
                                       alpha_,
                                       beta_,
                                       gamma_,
                                       zncc10,
                                       dzncc10,
                                       dzncc10_weight,
                                       width,
                                       height,
                                       cn);
        case 4:
            return pair<unsigned short>(image0,
                                        image10,
                                        mask10,
                                        alpha_,
                                        beta_,
                                        gamma_,
                                        zncc10,
                                        dzncc10,
                                        dzncc10_weight,
                                        width,
                                        height,
                                        cn);
        case 7:
            return pair<unsigned int>(image0,
                                      image10,
                                      mask10,
                                      alpha_,
                                      beta_,
                                      gamma_,
                                      zncc10,
                                      dzncc10,
                                      dzncc10_weight,
                                      width,
                                      height,
                                      cn);
        case 8:
            return pair<float>(image0,
                               image10,
                               mask10,
                               alpha_,
                               beta_,
                               gamma_,
                               zncc10,
                               dzncc10,
                               dzncc10_weight,
                               width,
                               height,
                               cn);
        default:
            throw std::runtime_error("Unsupported data type");
    }
}

float getVarianceMax(const shared_device_buffer_typed<unsigned char>& mask10,
                     const shared_device_buffer_typed<float>& dzncc10_weight,
                     int width,
                     int height,
                     int cn) {
    const long long pixels = static_cast<long long>(width) * height;
    const long long items = pixels > 0 ? (pixels + 15) / 16 : 0;
    shared_device_buffer_typed<float> result(1);
    fill_memory<float>(result, 0.0f, 1);
    if (items > 0 && refinementBackend() != kBackendNone) {
        if (cn < 1) throw gpu_exception("Channel count " + std::to_string(cn) + " is below 1");
        checkPixels(mask10, width, height, 1, "mask10");
        checkPixels(dzncc10_weight, width, height, cn, "dzncc10_weight");
        const int n = static_cast<int>(pixels);
        for (const LaunchStrip& strip : strips1D(items)) {
            Context context;
            if (context.type() == kBackendCuda) {
                cuda::cuda_getVarianceMax(strip.ws,
                                          mask10.ptr(),
                                          dzncc10_weight.ptr(),
                                          result.ptr(),
                                          cn,
                                          n,
                                          strip.first,
                                          context.cudaStream());
            } else if (context.type() == kBackendOpenCL) {
                getVarianceMaxKernel().run(
                    strip.ws, mask10, dzncc10_weight, result, cn, n, strip.first);
            }
        }
    }
    float value = 0.0f;
    result.download(&value, 1);
    return value;
}

void normalizeDZNCCWeight(const shared_device_buffer_typed<float>& weight10,
                          const shared_device_buffer_typed<unsigned char>& mask10,
                          shared_device_buffer_typed<float>& dzncc10_weight,
                          int width,
                          int height,
                          int cn,
                          float dzncc_max) {
    if (width <= 0 || height <= 0 || refinementBackend() == kBackendNone) return;
    if (cn < 1) throw gpu_exception("Channel count " + std::to_string(cn) + " is below 1");
    checkPixels(weight10, width, height, 1, "weight10");
    checkPixels(mask10, width, height, 1, "mask10");
    checkPixels(dzncc10_weight, width, height, cn, "dzncc10_weight");
    for (const LaunchStrip& strip : strips2D(width, height)) {
        Context context;
        if (context.type() == kBackendCuda) {
            cuda::cuda_nomalizeDZNCCWeight(strip.ws,
                                           weight10.ptr(),
                                           mask10.ptr(),
                                           dzncc10_weight.ptr(),
                                           dzncc_max,
                                           width,
                                           height,
                                           cn,
                                           strip.first,
                                           context.cudaStream());
        } else if (context.type() == kBackendOpenCL) {
            normalizeDZNCCWeightKernel().run(strip.ws,
                                             weight10,
                                             mask10,
                                             dzncc10_weight,
                                             dzncc_max,
                                             width,
                                             height,
                                             cn,
                                             strip.first);
        }
    }
}

void sumZNCC(const shared_device_buffer_typed<float>& zncc10,
             const shared_device_buffer_typed<float>& dzncc10,
             const shared_device_buffer_typed<unsigned char>& mask10,
             float* sum_zncc,
             float* sum_dzncc,
             unsigned int* npixels,
             int width,
             int height,
             int cn) {
    const long long pixels = static_cast<long long>(width) * height;
    shared_device_buffer_typed<float> zncc_sum(1), dzncc_sum(1);
    shared_device_buffer_typed<unsigned int> count(1);
    fill_memory<float>(zncc_sum, 0.0f, 1);
    fill_memory<float>(dzncc_sum, 0.0f, 1);
    fill_memory<unsigned int>(count, 0u, 1);
    if (pixels > 0 && refinementBackend() != kBackendNone) {
        if (cn < 1) throw gpu_exception("Channel count " + std::to_string(cn) + " is below 1");
        checkPixels(zncc10, width, height, cn, "zncc10");
        checkPixels(dzncc10, width, height, cn, "dzncc10");
        checkPixels(mask10, width, height, 1, "mask10");
        const int n = static_cast<int>(pixels);
        for (const LaunchStrip& strip : strips1D(pixels)) {
            Context context;
            if (context.type() == kBackendCuda) {
                cuda::cuda_sumZNCC(strip.ws,
                                   zncc10.ptr(),
                                   dzncc10.ptr(),
                                   mask10.ptr(),
                                   zncc_sum.ptr(),
                                   dzncc_sum.ptr(),
                                   count.ptr(),
                                   n,
                                   cn,
                                   strip.first,
                                   context.cudaStream());
            } else if (context.type() == kBackendOpenCL) {
                sumZNCCKernel().run(strip.ws,
                                    zncc10,
                                    dzncc10,
                                    mask10,
                                    zncc_sum,
                                    dzncc_sum,
                                    count,
                                    n,
                                    cn,
                                    strip.first);
            }
        }
    }
    zncc_sum.download(sum_zncc, 1);
    dzncc_sum.download(sum_dzncc, 1);
    count.download(npixels, 1);
}

}  // namespace gpu
}  // namespace quarvel

#include "gpu/context.h"
#include "gpu/resample.h"
#include "gpu/shared_device_buffer.h"
#include "image/gpu_resample.h"

#include <vector>

namespace quarvel {
namespace gpu {
namespace {

using FloatBuffer = shared_device_buffer_typed<float>;

bool hasContext() {
    const int backend = Context().type();
    return backend == kBackendOpenCL || backend == kBackendCuda;
}

// A packed device copy of `rows` host rows of `width` samples, `stride` samples apart.
FloatBuffer uploadPlane(const float* src, size_t stride, size_t width, size_t rows) {
    FloatBuffer buffer(checkedBytes(width, rows));
    buffer.upload2D(
        width * sizeof(float), src, stride * sizeof(float), width * sizeof(float), rows);
    return buffer;
}

void downloadPlane(
    const FloatBuffer& buffer, float* dst, size_t stride, size_t width, size_t rows) {
    buffer.download2D(
        width * sizeof(float), dst, stride * sizeof(float), width * sizeof(float), rows);
}

FloatBuffer uploadTaps(const float* taps, int size) {
    FloatBuffer buffer(static_cast<size_t>(size));
    buffer.upload(taps, static_cast<size_t>(size));
    return buffer;
}

bool filterHook(const float* src,
                size_t src_stride,
                float* dst,
                size_t dst_stride,
                size_t width,
                size_t height,
                const float* row_taps,
                int row_size,
                const float* column_taps,
                int column_size) {
    if (!hasContext()) return false;
    if (width == 0 || height == 0) return true;
    const FloatBuffer source = uploadPlane(src, src_stride, width, height);
    FloatBuffer result(width * height);
    FloatBuffer temp;
    filter_separable_32f_c1(source,
                            width,
                            result,
                            width,
                            width,
                            height,
                            uploadTaps(row_taps, row_size),
                            row_size,
                            uploadTaps(column_taps, column_size),
                            column_size,
                            temp);
    downloadPlane(result, dst, dst_stride, width, height);
    return true;
}

bool upsampleHook(const float* src,
                  size_t src_stride,
                  float* dst,
                  size_t dst_stride,
                  size_t width,
                  size_t height) {
    if (!hasContext()) return false;
    if (width == 0 || height == 0) return true;
    const size_t out_width = 2 * width - 1;
    const size_t out_height = 2 * height - 1;
    const FloatBuffer source = uploadPlane(src, src_stride, width, height);
    FloatBuffer result(out_width * out_height);
    upsample_32f_c1(source, width, result, out_width, width, height);
    downloadPlane(result, dst, dst_stride, out_width, out_height);
    return true;
}

bool downsampleHook(const float* src,
                    size_t src_stride,
                    float* dst,
                    size_t dst_stride,
                    size_t width,
                    size_t height,
                    int factor) {
    if (!hasContext()) return false;
    if (width == 0 || height == 0) return true;
    const size_t out_width = downsampledSize(width, factor);
    const size_t out_height = downsampledSize(height, factor);
    const FloatBuffer source = uploadPlane(src, src_stride, width, height);
    FloatBuffer result(out_width * out_height);
    downsample_32f_c1(source, width, result, out_width, width, height, factor);
    downloadPlane(result, dst, dst_stride, out_width, out_height);
    return true;
}

}  // namespace

void installResampleHooks() {
    GpuResampleHooks hooks;
    hooks.filter_separable = filterHook;
    hooks.upsample = upsampleHook;
    hooks.downsample = downsampleHook;
    setGpuResampleHooks(hooks);
}

}  // namespace gpu
}  // namespace quarvel

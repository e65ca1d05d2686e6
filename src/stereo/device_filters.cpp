#include "stereo/device_filters.h"

#include "gpu/context.h"
#include "gpu/gpu_exception.h"
#include "gpu/opencl/program_info.h"
#include "gpu/work_size.h"
#include "stereo/gpu/cuda_stereo_kernels.h"
#include "stereo/gpu/stereo_program.h"

#include <algorithm>
#include <limits>
#include <string>

namespace quarvel {
namespace gpu {
namespace {

bool noBackend() {
    return Context().type() == kBackendNone;
}

std::uint32_t roundUp(std::int64_t value, std::int64_t step) {
    return static_cast<std::uint32_t>((value + step - 1) / step * step);
}

}  // namespace

void box_filter(const shared_device_buffer_typed<std::uint32_t>& source,
                shared_device_buffer_typed<std::uint32_t>& destination,
                int strideAlong,
                int strideAcross,
                int countAlong,
                int countAcross,
                int words,
                int radius) {
    if (countAlong <= 0 || countAcross <= 0 || words <= 0 || noBackend()) return;
    if (radius < 0 || 2LL * radius + 1 > countAlong) {
        throw gpu_exception("Box filter window of " + std::to_string(2LL * radius + 1) +
                            " is longer than its line of " + std::to_string(countAlong));
    }
    // The last word read: the last line's last element.
    const long long last = static_cast<long long>(countAcross - 1) * strideAcross + (words - 1) +
                           static_cast<long long>(countAlong - 1) * strideAlong;
    if (strideAlong < 0 || strideAcross < 0 || last >= static_cast<long long>(source.size()) ||
        last >= static_cast<long long>(destination.size()) ||
        last > std::numeric_limits<int>::max()) {
        throw gpu_exception("Box filter lines reach beyond their buffers");
    }
    const int backend = stereo::stereoBackend();
    if (backend == kBackendNone) return;
    // One work item per line: the first dimension has to cover every word of a pixel, even
    // when a line holds fewer pixels than a pixel holds words.
    const WorkSize ws(32, 4, roundUp(std::max(countAlong, words), 32), roundUp(countAcross, 4));
    if (backend == kBackendCuda) {
        cuda::cuda_boxFilter(ws,
                             source.ptr(),
                             destination.ptr(),
                             strideAlong,
                             strideAcross,
                             countAlong,
                             countAcross,
                             words,
                             radius,
                             stereo::stereoStream());
        return;
    }
    stereo::stereoKernel("boxFilter")
        .run(ws,
             source,
             destination,
             strideAlong,
             strideAcross,
             countAlong,
             countAcross,
             words,
             radius);
}

void box_filter_costs(shared_device_buffer_typed<std::uint16_t>& costs,
                      shared_device_buffer_typed<std::uint16_t>& temp,
                      int width,
                      int height,
                      int dnum,
                      int boxWidth,
                      int boxHeight) {
    const int words = dnum / 2;
    if (width <= 0 || height <= 0 || words <= 0 || noBackend()) return;
    const long long volume = static_cast<long long>(width) * height * dnum;
    if (volume > std::numeric_limits<int>::max() ||
        costs.size() < static_cast<std::size_t>(volume) ||
        temp.size() < static_cast<std::size_t>(volume)) {
        throw gpu_exception("Cost volume of " + std::to_string(volume) +
                            " costs does not fit its buffers");
    }
    shared_device_buffer_typed<std::uint32_t> costWords;
    static_cast<shared_device_buffer&>(costWords) = costs;
    shared_device_buffer_typed<std::uint32_t> tempWords;
    static_cast<shared_device_buffer&>(tempWords) = temp;
    box_filter(
        costWords, tempWords, words, width * words, width, height, words, (boxWidth - 1) / 2);
    box_filter(
        tempWords, costWords, width * words, words, height, width, words, (boxHeight - 1) / 2);
}

void stereo_median_filter(const shared_device_buffer_typed<float>& source,
                          shared_device_buffer_typed<float>& destination,
                          std::uint64_t width,
                          std::uint64_t height,
                          float invalid) {
    if (width <= 1 || height <= 1 || noBackend()) return;
    const std::uint64_t n = width * height;
    if (width > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        height > static_cast<std::uint64_t>(std::numeric_limits<int>::max()) ||
        n / width != height || source.size() < n || destination.size() < n) {
        throw gpu_exception("Median filter map of " + std::to_string(width) + "x" +
                            std::to_string(height) + " does not fit its buffers");
    }
    const int backend = stereo::stereoBackend();
    if (backend == kBackendNone) return;
    const std::uint64_t strip = strip_height(width, height, 4, 1000000);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    const WorkSize ws(64,
                      4,
                      roundUp(static_cast<std::int64_t>(width), 64),
                      roundUp(static_cast<std::int64_t>(strip), 4));
    for (std::uint64_t row = 0; row < height; row += strip) {
        const int rowOffset = static_cast<int>(row);
        if (backend == kBackendCuda) {
            cuda::stereo_median_filter(ws,
                                       source.ptr(),
                                       destination.ptr(),
                                       invalid,
                                       w,
                                       h,
                                       rowOffset,
                                       stereo::stereoStream());
        } else {
            stereo::stereoKernel("stereo_median_filter")
                .run(ws, source, destination, invalid, w, h, rowOffset);
        }
    }
}

}  // namespace gpu
}  // namespace quarvel

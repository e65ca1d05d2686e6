#include "image/ops/kernels/threshold.h"

#include "image/ops/kernels/box_filter.h"

#include <climits>
#include <new>
#include <vector>

namespace quarvel {

void adaptiveThreshold8u(const uint8_t* src,
                         size_t src_step,
                         uint8_t* dst,
                         size_t dst_step,
                         size_t width,
                         size_t height,
                         int block_size,
                         int offset) {
    if (block_size < 0 || block_size % 2 == 0) return;
    if (width == 0 || height == 0) return;
    // The box filter addresses rows with int steps; larger images cannot be thresholded here.
    if (width > INT_MAX || height > INT_MAX || src_step > INT_MAX) throw std::bad_alloc();
    std::vector<uint8_t> mean(width * height);
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    boxFilter8u(src, static_cast<int>(src_step), mean.data(), w, w, h, 1, block_size, block_size);
    uint8_t table[768];
    for (int i = 0; i < 768; ++i)
        table[i] = static_cast<int64_t>(i) - 255 > -static_cast<int64_t>(offset) ? 255 : 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_step;
        const uint8_t* m = mean.data() + y * width;
        uint8_t* d = dst + y * dst_step;
        for (size_t x = 0; x < width; ++x) d[x] = table[s[x] - m[x] + 255];
    }
}

void thresholdBinary8u(const uint8_t* src,
                       size_t src_step,
                       uint8_t* dst,
                       size_t dst_step,
                       size_t width,
                       size_t height,
                       int level) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = i > level ? 255 : 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = src + y * src_step;
        uint8_t* d = dst + y * dst_step;
        for (size_t x = 0; x < width; ++x) d[x] = table[s[x]];
    }
}

}  // namespace quarvel

#include "image/ops/kernels/pyramid_down.h"

#include "core/cpu_info.h"
#include "core/row_filter_kernels.h"

#include <climits>
#include <cstddef>
#include <vector>

namespace quarvel {

int borderIndex(int p, int n, unsigned rule) {
    if (p >= 0 && p < n) return p;
    if (n <= 0) return -1;
    switch (rule) {
        case kBorderReplicate:
            return p < 0 ? 0 : n - 1;
        case kBorderConstant:
            return -1;
        case kBorderMirror: {
            int64_t q = p;
            while (q < 0 || q >= n) q = q < 0 ? -q - 1 : 2 * static_cast<int64_t>(n) - q - 1;
            return static_cast<int>(q);
        }
        case kBorderMirror101: {
            if (n == 1) return 0;
            int64_t q = p;
            while (q < 0 || q >= n) q = q < 0 ? -q : 2 * static_cast<int64_t>(n) - q - 2;
            return static_cast<int>(q);
        }
        case kBorderWrap: {
            const int q = p % n;
            return q < 0 ? q + n : q;
        }
        default:
            return 0;
    }
}

void pyramidDown8u(const uint8_t* src,
                   int src_step,
                   int src_width,
                   int src_height,
                   uint8_t* dst,
                   int dst_step,
                   int dst_width,
                   int dst_height,
                   int channels,
                   bool allow_vector) {
    if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0 || channels <= 0)
        return;
    const std::ptrdiff_t c = channels;
    const size_t n = static_cast<size_t>(dst_width) * static_cast<size_t>(channels);
    const size_t ring_stride = (n + 15) / 16 * 16;
    std::vector<int32_t> ring(5 * ring_stride);
    const bool vector = allow_vector && (cpuFeatures() & kCpuSse) != 0 && n <= INT32_MAX;
    // Per destination column, the five source columns 2x - 2 .. 2x + 2 after mirroring.
    std::vector<std::ptrdiff_t> columns(static_cast<size_t>(dst_width) * 5);
    for (int x = 0; x < dst_width; ++x)
        for (int t = 0; t < 5; ++t)
            columns[static_cast<size_t>(x) * 5 + t] =
                borderIndex(2 * x - 2 + t, src_width, kBorderMirror101) * c;

    auto horizontal = [&](int r) {
        const uint8_t* row =
            src +
            static_cast<std::ptrdiff_t>(borderIndex(r, src_height, kBorderMirror101)) * src_step;
        int32_t* out = ring.data() + static_cast<size_t>((r + 2) % 5) * ring_stride;
        for (int x = 0; x < dst_width; ++x) {
            const std::ptrdiff_t* col = &columns[static_cast<size_t>(x) * 5];
            for (std::ptrdiff_t ch = 0; ch < c; ++ch) {
                out[x * c + ch] = 6 * row[col[2] + ch] + 4 * (row[col[1] + ch] + row[col[3] + ch]) +
                                  row[col[0] + ch] + row[col[4] + ch];
            }
        }
    };

    int next_row = -2;
    for (int y = 0; y < dst_height; ++y) {
        for (; next_row <= 2 * y + 2; ++next_row) horizontal(next_row);
        const int32_t* r[5];
        for (int t = 0; t < 5; ++t)
            r[t] = ring.data() + static_cast<size_t>((2 * y - 2 + t + 2) % 5) * ring_stride;
        uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_step;
        // The vector pass writes the leading samples in groups of 4 and 16; the rest below.
        const size_t done =
            vector ? static_cast<size_t>(combineRowsBinomial5(r, out, static_cast<int32_t>(n))) : 0;
        for (size_t i = done; i < n; ++i)
            out[i] = static_cast<uint8_t>(
                (6 * r[2][i] + 4 * (r[1][i] + r[3][i]) + r[0][i] + r[4][i] + 128) >> 8);
    }
}

}  // namespace quarvel

#include "image/ops/kernels/box_filter.h"

#include "core/parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace quarvel {

namespace {

template <typename In, typename Acc>
void rowBoxSum(const In* src, Acc* dst, int width, int channels, int rx) {
    const std::ptrdiff_t c = channels;
    for (std::ptrdiff_t ch = 0; ch < c; ++ch) {
        // Sum of the window of position -1 (positions -rx - 1 .. rx - 1, those below 0 reading
        // the first sample).
        Acc sum = 0;
        for (int i = -rx - 1; i <= rx - 1; ++i) {
            const int x = std::clamp(i, 0, width - 1);
            sum += static_cast<Acc>(src[x * c + ch]);
        }
        for (int i = 0; i < width; ++i) {
            const int enter = std::min(i + rx, width - 1);
            const int leave = std::max(i - rx - 1, 0);
            sum += static_cast<Acc>(src[enter * c + ch]) - static_cast<Acc>(src[leave * c + ch]);
            dst[i * c + ch] = sum;
        }
    }
}

// Sliding extreme over the clipped window [i - rx, i + rx]; `better(a, b)` is true when a is at
// least as extreme as b.
template <typename T, typename Better>
void rowExtreme(const T* src, T* dst, int width, int channels, int rx, Better better) {
    const std::ptrdiff_t c = channels;
    for (std::ptrdiff_t ch = 0; ch < c; ++ch) {
        int pos = 0;
        T value = src[ch];
        for (int x = 1; x <= std::min(rx, width - 1); ++x) {
            if (better(src[x * c + ch], value)) {
                value = src[x * c + ch];
                pos = x;
            }
        }
        dst[ch] = value;
        for (int i = 1; i < width; ++i) {
            const int lo = std::max(i - rx, 0);
            const int hi = std::min(i + rx, width - 1);
            if (pos < lo) {
                pos = lo;
                value = src[lo * c + ch];
                for (int x = lo + 1; x <= hi; ++x) {
                    if (better(src[x * c + ch], value)) {
                        value = src[x * c + ch];
                        pos = x;
                    }
                }
            } else if (hi == i + rx && better(src[hi * c + ch], value)) {
                value = src[hi * c + ch];
                pos = hi;
            }
            dst[i * c + ch] = value;
        }
    }
}

template <typename T>
void copyRows(
    const T* src, int src_stride, T* dst, int dst_stride, int width, int height, int channels) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (int y = 0; y < height; ++y) {
        const T* s = src + static_cast<std::ptrdiff_t>(y) * src_stride;
        T* d = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
        if (s != d) std::memmove(d, s, n * sizeof(T));
    }
}

// Common checks of all members; true when the caller should run the filter itself.
template <typename T>
bool prepare(const T* src,
             int src_stride,
             T* dst,
             int dst_stride,
             int width,
             int height,
             int channels,
             int kw,
             int kh) {
    if (kw <= 0 || kh <= 0 || kw % 2 == 0 || kh % 2 == 0) return false;
    if (width <= 0 || height <= 0 || channels <= 0) return false;
    if ((kw == 1 && kh == 1) || width < kw || height < kh) {
        copyRows(src, src_stride, dst, dst_stride, width, height, channels);
        return false;
    }
    return true;
}

// The image is cut into bands of a fixed number of rows (so results never depend on the thread
// count), swept in parallel. Each band keeps its own ring of horizontal results: source row r in
// slot r mod kh; the window of an output row covers at most kh consecutive clamped rows, so slots
// never collide and the row a new one overwrites is the row just dropped. Rows outside the band
// that its windows reach belong to neighbouring bands, which may overwrite them when filtering in
// place; their horizontal results are therefore computed before any band writes ("side rows").
template <typename R>
struct BandPlan {
    int height;
    int ry;
    int kh;
    int band_rows;
    int bands;
    size_t n;
    // Side rows of band b: the ry + 1 rows above it, then the ry rows below it (clamped).
    int sideRows() const { return 2 * ry + 1; }
    int sideRow(int band, int k) const {
        const int y0 = band * band_rows;
        const int y1 = std::min(height, y0 + band_rows);
        const int r = k <= ry ? y0 - ry - 1 + k : y1 + (k - ry - 1);
        return std::clamp(r, 0, height - 1);
    }
};

template <typename R>
BandPlan<R> makeBands(int height, int kh, size_t n) {
    BandPlan<R> plan;
    plan.height = height;
    plan.ry = (kh - 1) / 2;
    plan.kh = kh;
    plan.band_rows = std::max(64, 8 * kh);
    plan.bands = (height + plan.band_rows - 1) / plan.band_rows;
    plan.n = n;
    return plan;
}

// Work memory of a banded sweep, all taken before the image is touched.
template <typename R, typename Extra>
struct BandWork {
    std::vector<R> side;       // bands * side rows * n
    std::vector<R> rings;      // threads * kh * n
    std::vector<Extra> extra;  // threads * extra_per_thread
    size_t extra_per_thread;
};

template <typename R, typename Extra, typename In, typename RowPass>
BandWork<R, Extra> prepareBands(const BandPlan<R>& plan,
                                const In* src,
                                int src_stride,
                                int width,
                                int channels,
                                int rx,
                                size_t extra_per_thread,
                                RowPass row_pass) {
    BandWork<R, Extra> work;
    const size_t threads = static_cast<size_t>(std::max(1, maxThreadCount()));
    const size_t side_count =
        plan.bands > 1 ? static_cast<size_t>(plan.bands) * plan.sideRows() : 0;
    work.side.resize(side_count * plan.n);
    work.rings.resize(threads * static_cast<size_t>(plan.kh) * plan.n);
    work.extra.resize(threads * extra_per_thread);
    work.extra_per_thread = extra_per_thread;
    if (side_count == 0) return work;
    const int64_t total = static_cast<int64_t>(side_count);
#pragma omp parallel for schedule(static)
    for (int64_t i = 0; i < total; ++i) {
        const int band = static_cast<int>(i / plan.sideRows());
        const int k = static_cast<int>(i % plan.sideRows());
        row_pass(src + static_cast<std::ptrdiff_t>(plan.sideRow(band, k)) * src_stride,
                 work.side.data() + static_cast<size_t>(i) * plan.n,
                 width,
                 channels,
                 rx);
    }
    return work;
}

// Gives the horizontal result of any row a band's windows reach.
template <typename R, typename In, typename RowPass>
struct BandRows {
    const BandPlan<R>& plan;
    const In* src;
    int src_stride;
    int width;
    int channels;
    int rx;
    RowPass row_pass;
    R* ring;
    const R* side;  // null for a single band: every row comes from the source
    int y0;
    int y1;

    const R* row(int r) const {
        r = std::clamp(r, 0, plan.height - 1);
        if (side && (r < y0 || r >= y1)) {
            const int k = r < y0 ? r - (y0 - plan.ry - 1) : plan.ry + 1 + (r - y1);
            return side + static_cast<size_t>(k) * plan.n;
        }
        return ring + static_cast<size_t>(r % plan.kh) * plan.n;
    }
    // Computes source row r into the ring when it lies in the band (or there is a single band).
    void load(int r) const {
        if (r < 0 || r >= plan.height) return;
        if (side && (r < y0 || r >= y1)) return;
        row_pass(src + static_cast<std::ptrdiff_t>(r) * src_stride,
                 ring + static_cast<size_t>(r % plan.kh) * plan.n,
                 width,
                 channels,
                 rx);
    }
};

template <typename In, typename Acc, typename Out, typename RowPass, typename Store>
void boxFrame(const In* src,
              int src_stride,
              Out* dst,
              int dst_stride,
              int width,
              int height,
              int channels,
              int kw,
              int kh,
              RowPass row_pass,
              Store store) {
    if (!prepare(src, src_stride, dst, dst_stride, width, height, channels, kw, kh)) return;
    const int rx = (kw - 1) / 2;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const BandPlan<Acc> plan = makeBands<Acc>(height, kh, n);
    BandWork<Acc, Acc> work =
        prepareBands<Acc, Acc>(plan, src, src_stride, width, channels, rx, n, row_pass);
    const int ry = plan.ry;
    const int64_t bands = plan.bands;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t b = 0; b < bands; ++b) {
        const size_t t = static_cast<size_t>(threadIndex());
        const int y0 = static_cast<int>(b) * plan.band_rows;
        const int y1 = std::min(height, y0 + plan.band_rows);
        const BandRows<Acc, In, RowPass> rows{
            plan,
            src,
            src_stride,
            width,
            channels,
            rx,
            row_pass,
            work.rings.data() + t * static_cast<size_t>(kh) * n,
            bands > 1 ? work.side.data() + static_cast<size_t>(b) * plan.sideRows() * n : nullptr,
            y0,
            y1};
        Acc* sums = work.extra.data() + t * n;
        // Window of output row y0 - 1, then one row in and one out per output row.
        if (y0 == 0) rows.load(0);
        for (int r = y0; r < y0 + ry; ++r) rows.load(r);
        for (size_t i = 0; i < n; ++i) sums[i] = Acc(0);
        for (int r = y0 - 1 - ry; r <= y0 - 1 + ry; ++r) {
            const Acc* row = rows.row(r);
            for (size_t i = 0; i < n; ++i) sums[i] += row[i];
        }
        for (int y = y0; y < y1; ++y) {
            const Acc* old_row = rows.row(y - ry - 1);
            for (size_t i = 0; i < n; ++i) sums[i] -= old_row[i];
            rows.load(y + ry);
            const Acc* new_row = rows.row(y + ry);
            Out* out = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
            for (size_t i = 0; i < n; ++i) {
                sums[i] += new_row[i];
                out[i] = store(sums[i]);
            }
        }
    }
}

template <typename T, typename RowPass, typename Better>
void extremeFrame(const T* src,
                  int src_stride,
                  T* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh,
                  RowPass row_pass,
                  Better better) {
    if (!prepare(src, src_stride, dst, dst_stride, width, height, channels, kw, kh)) return;
    const int rx = (kw - 1) / 2;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const BandPlan<T> plan = makeBands<T>(height, kh, n);
    // Per thread and column: the value of the current extreme and the unclamped window position
    // of the row holding it.
    BandWork<T, int> work =
        prepareBands<T, int>(plan, src, src_stride, width, channels, rx, n, row_pass);
    std::vector<T> values(work.rings.size() / static_cast<size_t>(kh));
    const int ry = plan.ry;
    const int64_t bands = plan.bands;
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t b = 0; b < bands; ++b) {
        const size_t t = static_cast<size_t>(threadIndex());
        const int y0 = static_cast<int>(b) * plan.band_rows;
        const int y1 = std::min(height, y0 + plan.band_rows);
        const BandRows<T, T, RowPass> rows{
            plan,
            src,
            src_stride,
            width,
            channels,
            rx,
            row_pass,
            work.rings.data() + t * static_cast<size_t>(kh) * n,
            bands > 1 ? work.side.data() + static_cast<size_t>(b) * plan.sideRows() * n : nullptr,
            y0,
            y1};
        int* position = work.extra.data() + t * n;
        T* value = values.data() + t * n;
        for (int r = y0; r < y0 + ry; ++r) rows.load(r);
        for (int y = y0; y < y1; ++y) {
            const int top = y - ry;
            const int bottom = y + ry;
            rows.load(bottom);
            T* out = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
            const T* appended = rows.row(bottom);
            for (size_t i = 0; i < n; ++i) {
                if (y == y0 || position[i] < top) {
                    // First row of the band, or the extreme left the window: rescan the rows
                    // that stay (all rows of the window for the first row).
                    const int last = y == y0 ? bottom : bottom - 1;
                    position[i] = top;
                    value[i] = rows.row(top)[i];
                    for (int p = top + 1; p <= last; ++p) {
                        const T candidate = rows.row(p)[i];
                        if (better(candidate, value[i])) {
                            value[i] = candidate;
                            position[i] = p;
                        }
                    }
                }
                if (better(appended[i], value[i]) && !better(value[i], appended[i])) {
                    value[i] = appended[i];
                    position[i] = bottom;
                }
                out[i] = value[i];
            }
        }
    }
}

template <typename T>
bool lessOrEqual(T a, T b) {
    return a <= b;
}
template <typename T>
bool greaterOrEqual(T a, T b) {
    return a >= b;
}

}  // namespace

void rowBoxSum8u(const uint8_t* src, int64_t* dst, int width, int channels, int rx) {
    rowBoxSum(src, dst, width, channels, rx);
}
void rowBoxSum16u(const uint16_t* src, int64_t* dst, int width, int channels, int rx) {
    rowBoxSum(src, dst, width, channels, rx);
}
void rowBoxSum32s(const int32_t* src, int64_t* dst, int width, int channels, int rx) {
    rowBoxSum(src, dst, width, channels, rx);
}
void rowBoxSum32f(const float* src, double* dst, int width, int channels, int rx) {
    rowBoxSum(src, dst, width, channels, rx);
}
void rowMin16u(const uint16_t* src, uint16_t* dst, int width, int channels, int rx) {
    rowExtreme(src, dst, width, channels, rx, lessOrEqual<uint16_t>);
}
void rowMin32s(const int32_t* src, int32_t* dst, int width, int channels, int rx) {
    rowExtreme(src, dst, width, channels, rx, lessOrEqual<int32_t>);
}
void rowMin32f(const float* src, float* dst, int width, int channels, int rx) {
    rowExtreme(src, dst, width, channels, rx, lessOrEqual<float>);
}
void rowMax32f(const float* src, float* dst, int width, int channels, int rx) {
    rowExtreme(src, dst, width, channels, rx, greaterOrEqual<float>);
}

void boxFilter8u(const uint8_t* src,
                 int src_stride,
                 uint8_t* dst,
                 int dst_stride,
                 int width,
                 int height,
                 int channels,
                 int kw,
                 int kh) {
    const double scale = 1.0 / (static_cast<double>(kw) * static_cast<double>(kh));
    boxFrame<uint8_t, int64_t>(
        src,
        src_stride,
        dst,
        dst_stride,
        width,
        height,
        channels,
        kw,
        kh,
        rowBoxSum8u,
        [scale](int64_t s) {
            return static_cast<uint8_t>(std::min(255.0, static_cast<double>(s) * scale + 0.5));
        });
}

void boxSum16u(const uint16_t* src,
               int src_stride,
               uint16_t* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh) {
    boxFrame<uint16_t, int64_t>(
        src,
        src_stride,
        dst,
        dst_stride,
        width,
        height,
        channels,
        kw,
        kh,
        rowBoxSum16u,
        [](int64_t s) { return static_cast<uint16_t>(std::min<int64_t>(s, 65535)); });
}

void boxSum32s(const int32_t* src,
               int src_stride,
               int32_t* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh) {
    boxFrame<int32_t, int64_t>(
        src,
        src_stride,
        dst,
        dst_stride,
        width,
        height,
        channels,
        kw,
        kh,
        rowBoxSum32s,
        [](int64_t s) {
            return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(s)));
        });
}

void boxSum32f(const float* src,
               int src_stride,
               float* dst,
               int dst_stride,
               int width,
               int height,
               int channels,
               int kw,
               int kh) {
    boxFrame<float, double>(src,
                            src_stride,
                            dst,
                            dst_stride,
                            width,
                            height,
                            channels,
                            kw,
                            kh,
                            rowBoxSum32f,
                            [](double s) { return static_cast<float>(s); });
}

void minFilter16u(const uint16_t* src,
                  int src_stride,
                  uint16_t* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh) {
    extremeFrame(src,
                 src_stride,
                 dst,
                 dst_stride,
                 width,
                 height,
                 channels,
                 kw,
                 kh,
                 rowMin16u,
                 lessOrEqual<uint16_t>);
}

void minFilter32f(const float* src,
                  int src_stride,
                  float* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh) {
    extremeFrame(src,
                 src_stride,
                 dst,
                 dst_stride,
                 width,
                 height,
                 channels,
                 kw,
                 kh,
                 rowMin32f,
                 lessOrEqual<float>);
}

void maxFilter32f(const float* src,
                  int src_stride,
                  float* dst,
                  int dst_stride,
                  int width,
                  int height,
                  int channels,
                  int kw,
                  int kh) {
    extremeFrame(src,
                 src_stride,
                 dst,
                 dst_stride,
                 width,
                 height,
                 channels,
                 kw,
                 kh,
                 rowMax32f,
                 greaterOrEqual<float>);
}

}  // namespace quarvel

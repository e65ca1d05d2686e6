#include "image/ops/kernels/box_filter.h"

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

// Ring of horizontal results: source row r lives in slot r mod kh. The window of output row y
// covers the clamped rows y - ry .. y + ry; since those span at most kh consecutive rows the slots
// never collide, and the row that a new one overwrites is the row just dropped from the window.
template <typename R>
struct Ring {
    std::vector<R> data;
    size_t row_len;
    int kh;
    Ring(int slots, size_t len) : data(static_cast<size_t>(slots) * len), row_len(len), kh(slots) {}
    R* slot(int row) { return data.data() + static_cast<size_t>(row % kh) * row_len; }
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
    const int ry = (kh - 1) / 2;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(channels);
    Ring<Acc> ring(kh, n);
    std::vector<Acc> sums(n, Acc(0));
    auto source = [&](int y) { return src + static_cast<std::ptrdiff_t>(y) * src_stride; };
    // Window of output row -1: row 0 taken ry + 1 times, then rows 0 .. ry - 1.
    for (int r = 0; r < std::max(ry, 1); ++r)
        row_pass(source(r), ring.slot(r), width, channels, rx);
    {
        const Acc* first = ring.slot(0);
        for (size_t i = 0; i < n; ++i) sums[i] = first[i] * static_cast<Acc>(ry + 1);
        for (int r = 0; r < ry; ++r) {
            const Acc* row = ring.slot(r);
            for (size_t i = 0; i < n; ++i) sums[i] += row[i];
        }
    }
    for (int y = 0; y < height; ++y) {
        const int dropped = std::max(y - ry - 1, 0);
        const Acc* old_row = ring.slot(dropped);
        for (size_t i = 0; i < n; ++i) sums[i] -= old_row[i];
        const int added = std::min(y + ry, height - 1);
        if (y + ry < height) row_pass(source(added), ring.slot(added), width, channels, rx);
        const Acc* new_row = ring.slot(added);
        Out* out = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
        for (size_t i = 0; i < n; ++i) {
            sums[i] += new_row[i];
            out[i] = store(sums[i]);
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
    const int ry = (kh - 1) / 2;
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(channels);
    Ring<T> ring(kh, n);
    // Per column: the unclamped window position of the row holding the current extreme.
    std::vector<int> position(n);
    std::vector<T> value(n);
    auto source = [&](int y) { return src + static_cast<std::ptrdiff_t>(y) * src_stride; };
    auto rowAt = [&](int p) { return ring.slot(std::clamp(p, 0, height - 1)); };
    for (int r = 0; r < ry; ++r) row_pass(source(r), ring.slot(r), width, channels, rx);
    for (int y = 0; y < height; ++y) {
        const int top = y - ry;
        const int bottom = y + ry;
        if (bottom < height) row_pass(source(bottom), ring.slot(bottom), width, channels, rx);
        T* out = dst + static_cast<std::ptrdiff_t>(y) * dst_stride;
        if (y == 0) {
            for (size_t i = 0; i < n; ++i) {
                position[i] = top;
                value[i] = rowAt(top)[i];
                for (int p = top + 1; p <= bottom; ++p) {
                    if (better(rowAt(p)[i], value[i])) {
                        value[i] = rowAt(p)[i];
                        position[i] = p;
                    }
                }
                out[i] = value[i];
            }
            continue;
        }
        const T* appended = rowAt(bottom);
        for (size_t i = 0; i < n; ++i) {
            if (position[i] < top) {
                // The extreme left the window: rescan the rows that stay.
                position[i] = top;
                value[i] = rowAt(top)[i];
                for (int p = top + 1; p < bottom; ++p) {
                    if (better(rowAt(p)[i], value[i])) {
                        value[i] = rowAt(p)[i];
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

#include "image/resize_image.h"

#include "image/detail/resample_samples.h"
#include "image/ops/kernels/resize_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace quarvel {
namespace {

using detail::floatToSample;
using detail::sampleToFloat;

// Partial sum of a group of four samples: 8- and 16-bit integers add exactly in 32-bit integers,
// float64 in double, everything else in float.
template <class T>
inline float groupOfFour(T a, T b, T c, T d) {
    if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
        return static_cast<float>(std::int32_t(a) + std::int32_t(b) + std::int32_t(c) +
                                  std::int32_t(d));
    } else if constexpr (std::is_same_v<T, double>) {
        return static_cast<float>(a + b + c + d);
    } else {
        return sampleToFloat(a) + sampleToFloat(b) + sampleToFloat(c) + sampleToFloat(d);
    }
}

// Block averaging with the factors known at compile time (the 2 x 2 and 4 x 4 reductions that
// most callers ask for): the same sums in the same order as the table-driven loop below, with
// the block offsets folded into the code so that the loop unrolls.
template <class T, int F, bool Grouped, int CH>
void blockAverageRow(const T* src, size_t in_stride, T* dst, size_t width, size_t dynamic_ch) {
    constexpr int n = F * F;
    constexpr float r = 1.0f / static_cast<float>(n);
    const size_t ch = CH > 0 ? static_cast<size_t>(CH) : dynamic_ch;
    const T* rows[F];
    for (int j = 0; j < F; ++j) rows[j] = src + static_cast<size_t>(j) * in_stride;
    const size_t step = F * ch;
    for (size_t x = 0; x < width; ++x) {
        const size_t at = x * step;
        for (size_t c = 0; c < ch; ++c) {
            if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
                // Block sums of 8- and 16-bit samples are exact in float as in integers, and the
                // scale 1 / n is a power of two, so the float mean truncated toward zero is the
                // integer quotient: the same result by a shorter way, in any order.
                std::int32_t sum = 0;
                for (int j = 0; j < F; ++j) {
                    const T* p = rows[j] + at + c;
                    for (int k = 0; k < F; ++k) sum += p[k * ch];
                }
                dst[x * ch + c] = static_cast<T>(sum / n);
                continue;
            }
            float sum = 0.0f;
            if constexpr (Grouped && F == 2) {
                sum += groupOfFour(
                    rows[0][at + c], rows[0][at + ch + c], rows[1][at + c], rows[1][at + ch + c]);
            } else if constexpr (Grouped) {
                for (int j = 0; j < F; ++j) {
                    const T* p = rows[j] + at + c;
                    sum += groupOfFour(p[0], p[ch], p[2 * ch], p[3 * ch]);
                }
            } else {
                for (int j = 0; j < F; ++j) {
                    const T* p = rows[j] + at + c;
                    for (int k = 0; k < F; ++k) sum += sampleToFloat(p[k * ch]);
                }
            }
            dst[x * ch + c] = floatToSample<T>(sum * r);
        }
    }
}

// The row kernel with the channel count fixed for the common counts.
template <class T, int F, bool Grouped>
void blockAverageRowAnyChannels(const T* src, size_t in_stride, T* dst, size_t width, size_t ch) {
    switch (ch) {
        case 1:
            return blockAverageRow<T, F, Grouped, 1>(src, in_stride, dst, width, ch);
        case 3:
            return blockAverageRow<T, F, Grouped, 3>(src, in_stride, dst, width, ch);
        case 4:
            return blockAverageRow<T, F, Grouped, 4>(src, in_stride, dst, width, ch);
        default:
            return blockAverageRow<T, F, Grouped, 0>(src, in_stride, dst, width, ch);
    }
}

template <class T, int F>
void blockAverageFixed(const typed_image<T>& in, typed_image<T>& out, bool parallel) {
    const size_t ch = static_cast<size_t>(in.channels);
    const std::int64_t rows = static_cast<std::int64_t>(out.height);
    if (!parallel) {
        for (std::int64_t y = 0; y < rows; ++y) {
            blockAverageRowAnyChannels<T, F, false>(
                in.data + static_cast<size_t>(y) * F * in.stride,
                in.stride,
                out.row(static_cast<size_t>(y)),
                out.width,
                ch);
        }
        return;
    }
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        blockAverageRowAnyChannels<T, F, true>(in.data + static_cast<size_t>(y) * F * in.stride,
                                               in.stride,
                                               out.row(static_cast<size_t>(y)),
                                               out.width,
                                               ch);
    }
}

// Output sample (x, y, c) is the mean of the fx x fy block at (x fx, y fy). In parallel the rows
// are dealt in contiguous blocks and the block sum runs in groups of four.
template <class T>
void blockAverage(
    const typed_image<T>& in, typed_image<T>& out, size_t fx, size_t fy, bool parallel) {
    if (fx == 2 && fy == 2) return blockAverageFixed<T, 2>(in, out, parallel);
    if (fx == 4 && fy == 4) return blockAverageFixed<T, 4>(in, out, parallel);
    const size_t ch = static_cast<size_t>(in.channels);
    const size_t n = fx * fy;
    const float r = 1.0f / static_cast<float>(n);
    const size_t row_elements = out.width * ch;

    // One allocation: the block offsets, then the element offsets of an output row.
    std::vector<std::int64_t> offsets(n + row_elements);
    std::int64_t* block = offsets.data();
    std::int64_t* element = offsets.data() + n;
    for (size_t j = 0; j < fy; ++j)
        for (size_t k = 0; k < fx; ++k)
            block[j * fx + k] = static_cast<std::int64_t>(j * in.stride + k * ch);
    for (size_t x = 0; x < out.width; ++x)
        for (size_t c = 0; c < ch; ++c)
            element[x * ch + c] = static_cast<std::int64_t>(x * fx * ch + c);

    const std::int64_t rows = static_cast<std::int64_t>(out.height);
    if (!parallel) {
        for (std::int64_t y = 0; y < rows; ++y) {
            const T* src = in.data + static_cast<size_t>(y) * fy * in.stride;
            T* dst = out.row(static_cast<size_t>(y));
            for (size_t e = 0; e < row_elements; ++e) {
                const T* base = src + element[e];
                float sum = 0.0f;
                for (size_t i = 0; i < n; ++i) sum += sampleToFloat(base[block[i]]);
                dst[e] = floatToSample<T>(sum * r);
            }
        }
        return;
    }

    const size_t groups = n / 4;
    const size_t rest = n - groups * 4;
#pragma omp parallel for schedule(static)
    for (std::int64_t y = 0; y < rows; ++y) {
        const T* src = in.data + static_cast<size_t>(y) * fy * in.stride;
        T* dst = out.row(static_cast<size_t>(y));
        for (size_t e = 0; e < row_elements; ++e) {
            const T* base = src + element[e];
            float sum = 0.0f;
            const std::int64_t* o = block;
            for (size_t g = 0; g < groups; ++g, o += 4)
                sum += groupOfFour(base[o[0]], base[o[1]], base[o[2]], base[o[3]]);
            for (size_t i = 0; i < rest; ++i) sum += sampleToFloat(base[o[i]]);
            dst[e] = floatToSample<T>(sum * r);
        }
    }
}

struct AreaEntry {
    size_t src;
    size_t dst;
    float weight;
};

// R[destination + c] += sample(source + c) * weight for every table entry; the channel loop is
// unrolled for the common counts (CH = 0: any count).
template <class T, int CH>
void accumulateAreaRow(const T* src, const std::vector<AreaEntry>& table, float* R, size_t ch) {
    const size_t n = CH > 0 ? static_cast<size_t>(CH) : ch;
    for (const AreaEntry& e : table) {
        const T* s = src + e.src;
        float* d = R + e.dst;
        for (size_t c = 0; c < n; ++c) d[c] += sampleToFloat(s[c]) * e.weight;
    }
}

// Every output pixel is the mean of the input it covers, partly covered pixels weighted by the
// covered fraction. Each input row is read once; R gathers the current row's horizontal sums and
// P the part of the output row in progress.
template <class T>
void areaReduce(const typed_image<T>& in, typed_image<T>& out) {
    const size_t ch = static_cast<size_t>(in.channels);
    const size_t win = in.width, hin = in.height, w = out.width, h = out.height;
    const float sx = static_cast<float>(win) / static_cast<float>(w);
    const float sy = static_cast<float>(hin) / static_cast<float>(h);
    const float a = 1.0f / (sx * sy);

    std::vector<AreaEntry> table;
    table.reserve(2 * win + 2 * w);
    for (size_t x = 0; x < w; ++x) {
        const float f1 = static_cast<float>(x) * sx;
        const float f2 = sx + f1;
        const size_t i1 = static_cast<size_t>(f1 + 1.0f);
        const size_t i2 = std::min(static_cast<size_t>(f2), win);
        if (static_cast<float>(i1) > f1)
            table.push_back({(i1 - 1) * ch, x * ch, (static_cast<float>(i1) - f1) * a});
        for (size_t i = i1; i < i2; ++i) table.push_back({i * ch, x * ch, a});
        const float tail = f2 - static_cast<float>(i2);
        if (static_cast<double>(tail) > 0.001 && i2 < win)
            table.push_back({i2 * ch, x * ch, tail * a});
    }

    const size_t row_elements = w * ch;
    std::vector<float> rows(2 * row_elements, 0.0f);
    float* R = rows.data();
    float* P = rows.data() + row_elements;
    size_t k = 0;
    for (size_t i = 0; i < hin; ++i) {
        const T* src = in.row(i);
        switch (ch) {
            case 1:
                accumulateAreaRow<T, 1>(src, table, R, ch);
                break;
            case 2:
                accumulateAreaRow<T, 2>(src, table, R, ch);
                break;
            case 3:
                accumulateAreaRow<T, 3>(src, table, R, ch);
                break;
            case 4:
                accumulateAreaRow<T, 4>(src, table, R, ch);
                break;
            default:
                accumulateAreaRow<T, 0>(src, table, R, ch);
        }
        const float done = static_cast<float>(k + 1) * sy;
        if ((static_cast<float>(i + 1) >= done || i + 1 == hin) && k < h) {
            const float beta = static_cast<float>(i + 1) - done;
            T* dst = out.row(k);
            if (beta < 0.0f || std::fabs(static_cast<double>(beta)) < 0.001) {
                for (size_t e = 0; e < row_elements; ++e) {
                    dst[e] = floatToSample<T>(P[e] + R[e]);
                    P[e] = 0.0f;
                    R[e] = 0.0f;
                }
            } else {
                const float keep = 1.0f - beta;
                for (size_t e = 0; e < row_elements; ++e) {
                    dst[e] = floatToSample<T>(R[e] * keep + P[e]);
                    P[e] = R[e] * beta;
                    R[e] = 0.0f;
                }
            }
            ++k;
        } else {
            for (size_t e = 0; e < row_elements; ++e) {
                P[e] += R[e];
                R[e] = 0.0f;
            }
        }
    }
    // Rounding of the row scale can let the last input row close two output rows at once; the
    // carried part then stands for the row that is left.
    for (; k < h; ++k) {
        T* dst = out.row(k);
        for (size_t e = 0; e < row_elements; ++e) dst[e] = floatToSample<T>(P[e]);
    }
}

struct ColumnEntry {
    size_t src;
    float weight;
};

// Horizontal pass of one input row: blends a pixel with its right neighbour where the output
// pixel straddles their boundary; from the edge column on the last input column repeats.
template <class T>
void interpolateRow(const T* src,
                    const std::vector<ColumnEntry>& columns,
                    size_t edge_element,
                    size_t ch,
                    float* dst) {
    const size_t n = columns.size();
    for (size_t e = 0; e < edge_element; ++e) {
        const float s0 = sampleToFloat(src[columns[e].src]);
        const float s1 = sampleToFloat(src[columns[e].src + ch]);
        dst[e] = s0 + (s1 - s0) * columns[e].weight;
    }
    for (size_t e = edge_element; e < n; ++e) dst[e] = sampleToFloat(src[columns[e].src]);
}

float areaWeight(float v) {
    if (v <= 0.0f) return 0.0f;
    return v - std::trunc(v);
}

template <class T>
void areaInterpolate(const typed_image<T>& in, typed_image<T>& out) {
    const size_t ch = static_cast<size_t>(in.channels);
    const size_t win = in.width, hin = in.height, w = out.width, h = out.height;
    const float sx = static_cast<float>(win) / static_cast<float>(w);
    const float isx = static_cast<float>(w) / static_cast<float>(win);
    const float sy = static_cast<float>(hin) / static_cast<float>(h);
    const float isy = static_cast<float>(h) / static_cast<float>(hin);

    std::vector<ColumnEntry> columns(w * ch);
    size_t edge = w;
    for (size_t x = 0; x < w; ++x) {
        size_t i = static_cast<size_t>(static_cast<float>(x) * sx);
        float wgt = areaWeight(static_cast<float>(x + 1) - static_cast<float>(i + 1) * isx);
        if (i >= win - 1) {
            i = win - 1;
            wgt = 0.0f;
            edge = std::min(edge, x);
        }
        for (size_t c = 0; c < ch; ++c) columns[x * ch + c] = {i * ch + c, wgt};
    }
    const size_t edge_element = edge * ch;

    const size_t row_elements = w * ch;
    std::vector<float> buffers(2 * row_elements);
    float* first = buffers.data();
    float* second = buffers.data() + row_elements;
    size_t prev_j = SIZE_MAX, prev_j2 = SIZE_MAX;
    for (size_t y = 0; y < h; ++y) {
        const size_t j = std::min(static_cast<size_t>(static_cast<float>(y) * sy), hin - 1);
        const float v = areaWeight(static_cast<float>(y + 1) - static_cast<float>(j + 1) * isy);
        const size_t j2 = (v > 0.0f && j < hin - 1) ? j + 1 : j;
        if (j == prev_j && j2 == prev_j2) {
            // Both rows are already there.
        } else if (j == prev_j2) {
            std::swap(first, second);
            if (j2 != j)
                interpolateRow(in.row(j2), columns, edge_element, ch, second);
            else
                std::copy(first, first + row_elements, second);
        } else {
            interpolateRow(in.row(j), columns, edge_element, ch, first);
            if (j2 != j)
                interpolateRow(in.row(j2), columns, edge_element, ch, second);
            else
                std::copy(first, first + row_elements, second);
        }
        prev_j = j;
        prev_j2 = j2;

        T* dst = out.row(y);
        if (j2 == j) {
            for (size_t e = 0; e < row_elements; ++e) dst[e] = floatToSample<T>(first[e]);
        } else {
            for (size_t e = 0; e < row_elements; ++e)
                dst[e] = floatToSample<T>(first[e] + (second[e] - first[e]) * v);
        }
    }
}

}  // namespace

template <class T>
typed_image<T> resizeImage(const typed_image<T>& image,
                           size_t width,
                           size_t height,
                           bool block_average) {
    typed_image<T> out;
    if (image.data == nullptr || width == 0 || height == 0) return out;
    // An image with a buffer but no samples has nothing to average or interpolate from.
    if (image.width == 0 || image.height == 0) return out;
    const size_t win = image.width, hin = image.height;
    if (block_average && (win / width == 0 || hin / height == 0)) return out;
    out.resize(width, height, image.channels);

    if (block_average) {
        blockAverage(image, out, win / width, hin / height, true);
    } else if (win % width == 0 && hin % height == 0) {
        blockAverage(image, out, win / width, hin / height, false);
    } else if (width > win || height > hin) {
        areaInterpolate(image, out);
    } else {
        areaReduce(image, out);
    }
    out.roles = image.roles;
    out.roles.resetOutOfRange(out.channels);
    return out;
}

any_image resizeImage(const any_image& image, size_t width, size_t height, bool block_average) {
    if (image.data == nullptr) return any_image();
    return dispatchDataType(image.type, [&](auto t) {
        using T = decltype(t);
        return any_image::fromTypedImage(
            resizeImage(typed_image<T>::fromAnyImage(image), width, height, block_average));
    });
}

any_image downscaleImage(const any_image& image, int factor, bool block_average) {
    if (image.data == nullptr || factor < 1) return any_image();
    const size_t f = static_cast<size_t>(factor);
    if (f > image.width || f > image.height) return any_image();
    const size_t w = image.width / f, h = image.height / f;
    any_image view = image;
    view.width = w * f;
    view.height = h * f;
    return resizeImage(view, w, h, block_average);
}

void warpImageAffine(typed_image<unsigned char>* destination,
                     const typed_image<unsigned char>* source,
                     const double matrix[6]) {
    if (destination == nullptr || source == nullptr || matrix == nullptr) return;
    if (destination->channels != source->channels) return;
    if (destination->data == nullptr || source->data == nullptr) return;
    const size_t limit = static_cast<size_t>(INT_MAX);
    for (size_t v : {source->width,
                     source->height,
                     source->stride,
                     destination->width,
                     destination->height,
                     destination->stride}) {
        if (v > limit) return;
    }
    warpAffineBilinearU8(source->data,
                         static_cast<int>(source->stride),
                         static_cast<int>(source->width),
                         static_cast<int>(source->height),
                         destination->data,
                         static_cast<int>(destination->stride),
                         static_cast<int>(destination->width),
                         static_cast<int>(destination->height),
                         source->channels,
                         matrix);
}

template typed_image<signed char> resizeImage(const typed_image<signed char>&,
                                              size_t,
                                              size_t,
                                              bool);
template typed_image<unsigned char> resizeImage(const typed_image<unsigned char>&,
                                                size_t,
                                                size_t,
                                                bool);
template typed_image<short> resizeImage(const typed_image<short>&, size_t, size_t, bool);
template typed_image<unsigned short> resizeImage(const typed_image<unsigned short>&,
                                                 size_t,
                                                 size_t,
                                                 bool);
template typed_image<half> resizeImage(const typed_image<half>&, size_t, size_t, bool);
template typed_image<int> resizeImage(const typed_image<int>&, size_t, size_t, bool);
template typed_image<unsigned int> resizeImage(const typed_image<unsigned int>&,
                                               size_t,
                                               size_t,
                                               bool);
template typed_image<float> resizeImage(const typed_image<float>&, size_t, size_t, bool);
template typed_image<long> resizeImage(const typed_image<long>&, size_t, size_t, bool);
template typed_image<unsigned long> resizeImage(const typed_image<unsigned long>&,
                                                size_t,
                                                size_t,
                                                bool);
template typed_image<double> resizeImage(const typed_image<double>&, size_t, size_t, bool);

}  // namespace quarvel

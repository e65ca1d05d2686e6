#include "stereo/image_halving.h"

#include "core/exceptions.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

namespace quarvel {

namespace {

// The normalised Gaussian of sigma 1.225 by offset (|dx|, |dy|), each in single precision.
constexpr float kWeightByOffset[3][3] = {{0.114076681f, 0.0817508698f, 0.0300869904f},
                                         {0.0817508698f, 0.0585851893f, 0.0215612594f},
                                         {0.0300869904f, 0.0215612594f, 0.00793525018f}};

struct GaussTable {
    float w[25];
    GaussTable() {
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 5; ++i)
                w[j * 5 + i] = kWeightByOffset[j < 2 ? 2 - j : j - 2][i < 2 ? 2 - i : i - 2];
        }
    }
};

const GaussTable g_table;

template <class T>
T fromFloat(float v) {
    // Single precision to the sample type by truncation toward zero, as a cast does.
    return static_cast<T>(v);
}

template <class T>
void gaussianKernel(const T* src,
                    std::size_t srcStride,
                    T* dst,
                    std::size_t dstStride,
                    std::size_t W,
                    std::size_t H,
                    int K) {
    const std::size_t outW = (W + 1) / 2;
    const auto outH = static_cast<std::int64_t>((H + 1) / 2);
    const auto k = static_cast<std::size_t>(K);
    StoredException failure;
#pragma omp parallel
    {
        std::vector<float> acc;
        try {
            acc.resize(k);
        } catch (const std::exception& e) {
            failure.store(e);
        }
#pragma omp for schedule(static)
        for (std::int64_t y = 0; y < outH; ++y) {
            if (failure.hasException()) continue;
            for (std::size_t x = 0; x < outW; ++x) {
                std::fill(acc.begin(), acc.end(), 0.0f);
                float wsum = 0.0f;
                for (int dy = -2; dy <= 2; ++dy) {
                    const std::int64_t sy = 2 * y + dy;
                    if (sy < 0 || sy >= static_cast<std::int64_t>(H)) continue;
                    const T* row = src + static_cast<std::size_t>(sy) * srcStride;
                    for (int dx = -2; dx <= 2; ++dx) {
                        const std::int64_t sx = 2 * static_cast<std::int64_t>(x) + dx;
                        if (sx < 0 || sx >= static_cast<std::int64_t>(W)) continue;
                        const float wt = g_table.w[(dy + 2) * 5 + (dx + 2)];
                        wsum += wt;
                        const T* p = row + static_cast<std::size_t>(sx) * k;
                        for (std::size_t c = 0; c < k; ++c) {
                            // volatile keeps the product rounded to float before the sum.
                            volatile float product = static_cast<float>(p[c]) * wt;
                            acc[c] = acc[c] + product;
                        }
                    }
                }
                T* out = dst + static_cast<std::size_t>(y) * dstStride + x * k;
                for (std::size_t c = 0; c < k; ++c) out[c] = fromFloat<T>(acc[c] / wsum);
            }
        }
    }
    failure.rethrow();
}

template <class T>
void meanKernel(const T* src,
                std::size_t srcStride,
                T* dst,
                std::size_t dstStride,
                std::size_t W,
                std::size_t H,
                int K) {
    const std::size_t outW = (W + 1) / 2;
    const std::size_t outH = (H + 1) / 2;
    const auto k = static_cast<std::size_t>(K);
    for (std::size_t y = 0; y < outH; ++y) {
        for (std::size_t x = 0; x < outW; ++x) {
            const bool right = 2 * x + 1 < W;
            const bool below = 2 * y + 1 < H;
            const T* p = src + 2 * y * srcStride + 2 * x * k;
            for (std::size_t c = 0; c < k; ++c) {
                float s = static_cast<float>(p[c]);
                float n = 1.0f;
                if (right) {
                    s += static_cast<float>(p[k + c]);
                    n += 1.0f;
                }
                if (below) {
                    s += static_cast<float>(p[srcStride + c]);
                    n += 1.0f;
                }
                if (right && below) {
                    s += static_cast<float>(p[srcStride + k + c]);
                    n += 1.0f;
                }
                dst[y * dstStride + x * k + c] = fromFloat<T>(s / n);
            }
        }
    }
}

template <class T, bool Gaussian>
any_image halve(const any_image& image) {
    const typed_image<T> src = typed_image<T>::fromAnyImage(image);
    typed_image<T> dst((src.width + 1) / 2, (src.height + 1) / 2, src.channels);
    if (dst.data != nullptr) {
        if (Gaussian) {
            gaussianKernel(
                src.data, src.stride, dst.data, dst.stride, src.width, src.height, src.channels);
        } else {
            meanKernel(
                src.data, src.stride, dst.data, dst.stride, src.width, src.height, src.channels);
        }
    }
    return any_image::fromTypedImage(dst);
}

template <bool Gaussian>
any_image dispatch(const any_image& image) {
    if (image.data == nullptr) return any_image();
    switch (image.type) {
        case kDataTypeInt8:
        case kDataTypeUInt8:
        case kDataTypeInt16:
        case kDataTypeUInt16:
        case kDataTypeInt32:
        case kDataTypeUInt32:
        case kDataTypeFloat32:
        case kDataTypeInt64:
        case kDataTypeUInt64:
        case kDataTypeFloat64:
            break;
        default:
            throwUnsupportedDataType(image.type);
    }
    switch (image.type) {
        case kDataTypeInt8:
            return halve<signed char, Gaussian>(image);
        case kDataTypeUInt8:
            return halve<unsigned char, Gaussian>(image);
        case kDataTypeInt16:
            return halve<short, Gaussian>(image);
        case kDataTypeUInt16:
            return halve<unsigned short, Gaussian>(image);
        case kDataTypeInt32:
            return halve<std::int32_t, Gaussian>(image);
        case kDataTypeUInt32:
            return halve<std::uint32_t, Gaussian>(image);
        case kDataTypeFloat32:
            return halve<float, Gaussian>(image);
        case kDataTypeInt64:
            return halve<std::int64_t, Gaussian>(image);
        case kDataTypeUInt64:
            return halve<std::uint64_t, Gaussian>(image);
        default:
            return halve<double, Gaussian>(image);
    }
}

}  // namespace

any_image downsampleGaussian(const any_image& image) {
    return dispatch<true>(image);
}
any_image downsampleMean(const any_image& image) {
    return dispatch<false>(image);
}

}  // namespace quarvel

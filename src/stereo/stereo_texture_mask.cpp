#include "stereo/stereo_texture_mask.h"

#include "stereo/detail/checked_size.h"
#include "stereo/detail/parallel_rows.h"
#include "stereo/stereo_opt.h"

#include <cmath>
#include <type_traits>

namespace quarvel {

namespace {

constexpr float kGauss[5] = {0.089080022f, 0.242043775f, 0.337752406f, 0.242043775f, 0.089080022f};

struct WeightTable {
    float w[25];
    WeightTable() {
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 5; ++i) w[j * 5 + i] = kGauss[j] * kGauss[i];
        }
    }
};

const WeightTable g_weights;

// The deviation without allocating: the caller gives room for the channels.
template <class T>
void deviationInto(const T* image,
                   std::size_t width,
                   std::size_t height,
                   int channels,
                   std::size_t rowStride,
                   std::size_t y,
                   std::size_t x,
                   double* out) {
    using Product = std::conditional_t<std::is_same<T, double>::value, double, float>;
    // The mean is taken of the differences to the centre, so that a flat neighbourhood gives a
    // deviation of exactly 0 whatever the rounding of the weights.
    const T* centre = image + y * rowStride + x * static_cast<std::size_t>(channels);
    for (int c = 0; c < channels; ++c) out[c] = 0.0;
    double s = 0.0;
    for (int dx = -2; dx <= 2; ++dx) {
        const auto xx = static_cast<std::int64_t>(x) + dx;
        if (xx < 0 || xx >= static_cast<std::int64_t>(width)) continue;
        for (int dy = -2; dy <= 2; ++dy) {
            const auto yy = static_cast<std::int64_t>(y) + dy;
            if (yy < 0 || yy >= static_cast<std::int64_t>(height)) continue;
            const float wt = g_weights.w[(dy + 2) * 5 + (dx + 2)];
            const T* p = image + static_cast<std::size_t>(yy) * rowStride +
                         static_cast<std::size_t>(xx) * static_cast<std::size_t>(channels);
            for (int c = 0; c < channels; ++c) {
                const Product diff = static_cast<Product>(p[c]) - static_cast<Product>(centre[c]);
                out[c] += static_cast<double>(static_cast<Product>(wt) * diff);
            }
            s += wt;
        }
    }
    for (int c = 0; c < channels; ++c) out[c] = std::fabs(out[c] / s);
}

template <class T>
void buildTyped(StereoTextureMask& mask,
                const any_image& image,
                std::size_t width,
                std::size_t height,
                int channels) {
    if (mask.threshold == -1.0f) {
        mask.data.reset();
        mask.stride = 0;
        return;
    }
    const T* samples = reinterpret_cast<const T*>(image.data);
    const std::size_t rowStride = width * static_cast<std::size_t>(channels);
    const auto nc = static_cast<std::size_t>(channels);
    double threshold = static_cast<double>(mask.threshold);
    if (mask.threshold == -2.0f) {
        std::vector<double> dev(nc);
        double total = 0.0;
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                deviationInto(samples, width, height, channels, rowStride, y, x, dev.data());
                for (std::size_t c = 0; c < nc; ++c) total += dev[c];
            }
        }
        const double count = static_cast<double>(width) * static_cast<double>(height) *
                             static_cast<double>(channels);
        threshold = count > 0.0 ? total * static_cast<double>(0.02f) / count : 0.0;
    }
    std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[detail::checkedProduct({width, height})]);
    detail::parallelRows(static_cast<std::int64_t>(height), [&](std::int64_t row) {
        double dev[64];
        std::vector<double> wide;
        double* d = dev;
        if (nc > 64) {
            wide.resize(nc);
            d = wide.data();
        }
        const auto y = static_cast<std::size_t>(row);
        for (std::size_t x = 0; x < width; ++x) {
            deviationInto(samples, width, height, channels, rowStride, y, x, d);
            std::uint8_t textured = 0;
            for (std::size_t c = 0; c < nc; ++c) {
                if (d[c] > threshold) textured = 1;
            }
            data[y * width + x] = textured;
        }
    });
    mask.data = std::move(data);
    mask.stride = width;
}

}  // namespace

const float kTextureWeights[25] = {
    g_weights.w[0],  g_weights.w[1],  g_weights.w[2],  g_weights.w[3],  g_weights.w[4],
    g_weights.w[5],  g_weights.w[6],  g_weights.w[7],  g_weights.w[8],  g_weights.w[9],
    g_weights.w[10], g_weights.w[11], g_weights.w[12], g_weights.w[13], g_weights.w[14],
    g_weights.w[15], g_weights.w[16], g_weights.w[17], g_weights.w[18], g_weights.w[19],
    g_weights.w[20], g_weights.w[21], g_weights.w[22], g_weights.w[23], g_weights.w[24]};

template <class T>
std::vector<double> pixelDeviation(const T* image,
                                   std::size_t width,
                                   std::size_t height,
                                   int channels,
                                   std::size_t rowStride,
                                   std::size_t y,
                                   std::size_t x) {
    std::vector<double> out(static_cast<std::size_t>(channels));
    deviationInto(image, width, height, channels, rowStride, y, x, out.data());
    return out;
}

template std::vector<double> pixelDeviation<unsigned char>(
    const unsigned char*, std::size_t, std::size_t, int, std::size_t, std::size_t, std::size_t);
template std::vector<double> pixelDeviation<unsigned short>(
    const unsigned short*, std::size_t, std::size_t, int, std::size_t, std::size_t, std::size_t);
template std::vector<double> pixelDeviation<std::uint32_t>(
    const std::uint32_t*, std::size_t, std::size_t, int, std::size_t, std::size_t, std::size_t);
template std::vector<double> pixelDeviation<float>(
    const float*, std::size_t, std::size_t, int, std::size_t, std::size_t, std::size_t);
template std::vector<double> pixelDeviation<double>(
    const double*, std::size_t, std::size_t, int, std::size_t, std::size_t, std::size_t);

bool StereoTextureMask::build(const any_image& image,
                              std::size_t width,
                              std::size_t height,
                              int channels) {
    switch (image.type) {
        case kDataTypeUInt8:
            buildTyped<unsigned char>(*this, image, width, height, channels);
            break;
        case kDataTypeUInt16:
            buildTyped<unsigned short>(*this, image, width, height, channels);
            break;
        case kDataTypeUInt32:
            buildTyped<std::uint32_t>(*this, image, width, height, channels);
            break;
        case kDataTypeFloat32:
            buildTyped<float>(*this, image, width, height, channels);
            break;
        case kDataTypeFloat64:
            buildTyped<double>(*this, image, width, height, channels);
            break;
        default:
            throwUnsupportedDataType(image.type);
    }
    return true;
}

void StereoTextureMask::apply(
    float* disparity, std::size_t x0, std::size_t y0, std::size_t width, std::size_t height) const {
    if (!data) return;
    const std::uint8_t* mask = data.get();
    detail::parallelRows(static_cast<std::int64_t>(height), [&](std::int64_t row) {
        const auto y = static_cast<std::size_t>(row);
        const std::uint8_t* m = mask + (y0 + y) * stride + x0;
        float* d = disparity + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            if (m[x] == 0) d[x] = kInvalidDisparity;
        }
    });
}

}  // namespace quarvel

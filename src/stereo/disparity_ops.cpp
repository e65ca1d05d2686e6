#include "stereo/disparity_ops.h"

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace quarvel {
namespace {

template <class T>
void upsampleRange(typed_image<T>& range, std::uint64_t width, std::uint64_t height, T invalid) {
    // Read only through the old image, so a size beyond twice the old one would address past it.
    if (width > 2 * static_cast<std::uint64_t>(range.width) ||
        height > 2 * static_cast<std::uint64_t>(range.height) ||
        ((width > 0 || height > 0) && range.empty())) {
        throw std::invalid_argument("Disparity range can only grow up to twice its size");
    }
    if (width != 0 && height > std::numeric_limits<std::size_t>::max() / sizeof(T) / width) {
        throw std::bad_alloc();
    }
    typed_image<T> fresh(static_cast<std::size_t>(width),
                         static_cast<std::size_t>(height),
                         width == 0 || height == 0 ? 0 : 1);
    for (std::size_t y = 0; y < fresh.height; ++y) {
        const T* source = range.row(y / 2);
        T* out = fresh.row(y);
        for (std::size_t x = 0; x < fresh.width; ++x) {
            const T s = source[(x / 2) * static_cast<std::size_t>(range.channels)];
            out[x] = s == invalid ? s : static_cast<T>(2 * s);
        }
    }
    fresh.value0 = 0.0;
    fresh.value1 = 0.0;
    range = fresh;
}

std::int16_t positiveRemainder(std::int16_t value, std::int16_t step) {
    int m = value % step;
    if (m < 0) m += step;
    return static_cast<std::int16_t>(m);
}

}  // namespace

void upsampleDisparityRange(typed_image<std::int16_t>& range,
                            std::uint64_t newWidth,
                            std::uint64_t newHeight,
                            std::int16_t invalid) {
    upsampleRange(range, newWidth, newHeight, invalid);
}

void upsampleDisparityRange(typed_image<std::uint16_t>& range,
                            std::uint64_t newWidth,
                            std::uint64_t newHeight,
                            std::uint16_t invalid) {
    upsampleRange(range, newWidth, newHeight, invalid);
}

void invalidateDisparityBorders(float* values, int width, int height, int margin, float invalid) {
    for (int y = 0; y < height; ++y) {
        float* row = values + static_cast<std::size_t>(y) * width;
        if (y < margin || y >= height - margin) {
            for (int x = 0; x < width; ++x) row[x] = invalid;
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const float v = row[x];
            if (v == invalid) continue;
            if (std::isnan(v) || x < margin || x >= width - margin) {
                row[x] = invalid;
                continue;
            }
            // The match column in double: a huge disparity must not overflow an int.
            const double match = x - std::trunc(static_cast<double>(v));
            if (match < margin || match >= width - margin) row[x] = invalid;
        }
    }
}

std::pair<int, int> tileCount(int width, int height, int tileSize) {
    int nx = (width + tileSize / 2) / tileSize;
    int ny = (height + tileSize / 2) / tileSize;
    return {nx <= 0 ? 1 : nx, ny <= 0 ? 1 : ny};
}

std::pair<int, int> tileSize(int width, int height, int largestTileSize) {
    const auto [nx, ny] = tileCount(width, height, largestTileSize);
    return {(width + nx - 1) / nx, (height + ny - 1) / ny};
}

std::int16_t alignDown(std::int16_t value, std::int16_t step) {
    return static_cast<std::int16_t>(value - positiveRemainder(value, step));
}

std::int16_t alignUp(std::int16_t value, std::int16_t step) {
    const int m = positiveRemainder(value, step);
    return static_cast<std::int16_t>(value + (step - m) % step);
}

}  // namespace quarvel

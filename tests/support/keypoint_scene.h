#pragma once

#include "image/typed_image.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace test {

// A photo made of Gaussian blobs on a grey background, rendered analytically so that a rotated
// and scaled copy of the same scene is exact and every blob's true position is known.
struct Blob {
    double x;  // centre, scene units (pixels of the unrotated photo)
    double y;
    double sigma;  // standard deviation
    double amplitude;
};

// Dense random blobs: their overlaps give every neighbourhood its own pattern.
inline std::vector<Blob> randomBlobs(size_t count, double width, double height, uint32_t seed) {
    std::vector<Blob> blobs;
    uint64_t state = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto next = [&]() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53);
    };
    for (size_t i = 0; i < count; ++i) {
        Blob b;
        b.x = next() * width;
        b.y = next() * height;
        b.sigma = 1.5 + 5.0 * next();
        b.amplitude = (next() < 0.5 ? -1.0 : 1.0) * (0.15 + 0.35 * next());
        blobs.push_back(b);
    }
    return blobs;
}

// Renders the blobs seen through a similarity: scene point p appears at
// centre_out + scale R(angle) (p - centre_in). Values in 0..1 around 0.5.
inline typed_image<float> renderBlobs(const std::vector<Blob>& blobs,
                                      size_t width,
                                      size_t height,
                                      double angle = 0.0,
                                      double scale = 1.0,
                                      double cx_in = 0.0,
                                      double cy_in = 0.0,
                                      double cx_out = 0.0,
                                      double cy_out = 0.0) {
    typed_image<float> image(width, height, 1);
    image.fill(0.5f);
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    for (const Blob& b : blobs) {
        const double dx = b.x - cx_in;
        const double dy = b.y - cy_in;
        const double x = cx_out + scale * (c * dx - s * dy);
        const double y = cy_out + scale * (s * dx + c * dy);
        const double sigma = b.sigma * scale;
        const double r = 4.0 * sigma;
        const long x0 = std::max(0L, long(std::floor(x - r)));
        const long x1 = std::min(long(width) - 1, long(std::ceil(x + r)));
        const long y0 = std::max(0L, long(std::floor(y - r)));
        const long y1 = std::min(long(height) - 1, long(std::ceil(y + r)));
        for (long py = y0; py <= y1; ++py) {
            float* row = image.row(size_t(py));
            for (long px = x0; px <= x1; ++px) {
                // Pixel centres sit at i + 0.5.
                const double ex = px + 0.5 - x;
                const double ey = py + 0.5 - y;
                row[px] +=
                    float(b.amplitude * std::exp(-(ex * ex + ey * ey) / (2 * sigma * sigma)));
            }
        }
    }
    return image;
}

}  // namespace test
}  // namespace quarvel

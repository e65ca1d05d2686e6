#pragma once

#include "image/typed_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

// A rectified pair rendered from planes with known disparity d(x) = a + b x (x a left-image
// column), each optionally limited to a rectangle of the left image. Nearer surfaces (larger
// disparity) hide farther ones in both images. Each surface carries its own smooth random
// texture, attached to the surface, so the right image shows the same texture shifted.
struct ScenePlane {
    double a = 0.0;
    double b = 0.0;
    int x0 = std::numeric_limits<int>::min() / 2;
    int x1 = std::numeric_limits<int>::max() / 2;
    int y0 = std::numeric_limits<int>::min() / 2;
    int y1 = std::numeric_limits<int>::max() / 2;
    unsigned seed = 1;
    bool textured = true;
};

struct StereoScene {
    int width = 0;
    int height = 0;
    typed_image<unsigned char> left;
    typed_image<unsigned char> right;
    std::vector<float> truth;    // disparity of each left pixel
    std::vector<char> occluded;  // left pixel not visible in the right image
    std::vector<char> textured;  // left pixel lies on a textured surface
};

class SceneTexture {
public:
    // The lattice repeats every 1.5 x size pixels; keep that above the disparity range.
    explicit SceneTexture(unsigned seed, int size = 64)
        : size_(size), lattice_(static_cast<std::size_t>(size) * size) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (double& v : lattice_) v = u(rng);
    }
    // Bilinear value noise with a 1.5-pixel lattice: rich in detail but smooth, so sub-pixel
    // shifts render faithfully.
    double operator()(double x, double y) const {
        const double gx = x / 1.5;
        const double gy = y / 1.5;
        const double fx = std::floor(gx);
        const double fy = std::floor(gy);
        const double tx = gx - fx;
        const double ty = gy - fy;
        auto at = [&](long i, long j) {
            return lattice_[static_cast<std::size_t>(((j % size_ + size_) % size_) * size_ +
                                                     (i % size_ + size_) % size_)];
        };
        const long i = static_cast<long>(fx);
        const long j = static_cast<long>(fy);
        const double top = at(i, j) * (1 - tx) + at(i + 1, j) * tx;
        const double bottom = at(i, j + 1) * (1 - tx) + at(i + 1, j + 1) * tx;
        return 30.0 + 200.0 * (top * (1 - ty) + bottom * ty);
    }

private:
    long size_;
    std::vector<double> lattice_;
};

inline bool covers(const ScenePlane& p, double x, int y) {
    return x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1;
}

inline StereoScene renderScene(int width,
                               int height,
                               const std::vector<ScenePlane>& planes,
                               int latticeSize = 64) {
    StereoScene s;
    s.width = width;
    s.height = height;
    s.left = typed_image<unsigned char>(width, height, 1);
    s.right = typed_image<unsigned char>(width, height, 1);
    s.truth.assign(static_cast<std::size_t>(width) * height, 0.0f);
    s.occluded.assign(s.truth.size(), 0);
    s.textured.assign(s.truth.size(), 0);
    std::vector<SceneTexture> textures;
    for (const ScenePlane& p : planes) textures.emplace_back(p.seed, latticeSize);
    auto shade = [&](std::size_t k, double x, int y) {
        return planes[k].textured ? textures[k](x, y) : 128.0;
    };
    // Surface seen at right column xr: the nearest plane whose left-image footprint holds the
    // point mapping to xr; returns the plane and that point's left column.
    auto seenRight = [&](double xr, int y, double& xl) {
        int best = -1;
        double bestD = -1e300;
        for (std::size_t k = 0; k < planes.size(); ++k) {
            const double x = (xr + planes[k].a) / (1.0 - planes[k].b);
            if (!covers(planes[k], x, y)) continue;
            const double d = planes[k].a + planes[k].b * x;
            if (d > bestD) {
                bestD = d;
                best = static_cast<int>(k);
                xl = x;
            }
        }
        return best;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int best = -1;
            double bestD = -1e300;
            for (std::size_t k = 0; k < planes.size(); ++k) {
                if (!covers(planes[k], x, y)) continue;
                const double d = planes[k].a + planes[k].b * x;
                if (d > bestD) {
                    bestD = d;
                    best = static_cast<int>(k);
                }
            }
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            s.left.data[i] = static_cast<unsigned char>(std::lround(shade(best, x, y)));
            s.truth[i] = static_cast<float>(bestD);
            s.textured[i] = planes[best].textured ? 1 : 0;
            const double xr = x - bestD;
            double xl = 0.0;
            s.occluded[i] = xr < 0 || xr > width - 1 || seenRight(xr, y, xl) != best ? 1 : 0;

            double xs = 0.0;
            const int k = seenRight(x, y, xs);
            s.right.data[i] = static_cast<unsigned char>(k < 0 ? 0 : std::lround(shade(k, xs, y)));
        }
    }
    return s;
}

}  // namespace test
}  // namespace quarvel

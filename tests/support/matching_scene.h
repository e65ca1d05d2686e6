#pragma once

#include "image/typed_image.h"
#include "support/keypoint_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quarvel {
namespace test {

// A pinhole camera looking down at the plane z = 0 from below (centre at negative z). World
// units are texels of the plane's texture. Pixel centres sit at i + 0.5.
struct PlaneCamera {
    double f = 500;
    double cx = 0, cy = 0;  // principal point in pixels
    size_t width = 0, height = 0;
    double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world to camera, row-major
    double C[3] = {0, 0, -500};                 // centre in world units
    double H[9] = {};                           // plane (X, Y, 1) to pixel
    double Hinv[9] = {};

    // Tilted by small angles (radians) about the world x and y axes.
    static PlaneCamera make(double x,
                            double y,
                            double z,
                            double tilt_x,
                            double tilt_y,
                            size_t width,
                            size_t height,
                            double f) {
        PlaneCamera c;
        c.f = f;
        c.width = width;
        c.height = height;
        c.cx = width * 0.5;
        c.cy = height * 0.5;
        c.C[0] = x;
        c.C[1] = y;
        c.C[2] = z;
        const double ca = std::cos(tilt_x), sa = std::sin(tilt_x);
        const double cb = std::cos(tilt_y), sb = std::sin(tilt_y);
        // Rx(a) * Ry(b)
        const double rx[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
        const double ry[9] = {cb, 0, sb, 0, 1, 0, -sb, 0, cb};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                c.R[3 * r + k] = 0;
                for (int j = 0; j < 3; ++j) c.R[3 * r + k] += rx[3 * r + j] * ry[3 * j + k];
            }
        const double K[9] = {f, 0, c.cx, 0, f, c.cy, 0, 0, 1};
        double t[3];
        for (int r = 0; r < 3; ++r)
            t[r] = -(c.R[3 * r] * c.C[0] + c.R[3 * r + 1] * c.C[1] + c.R[3 * r + 2] * c.C[2]);
        const double M[9] = {c.R[0], c.R[1], t[0], c.R[3], c.R[4], t[1], c.R[6], c.R[7], t[2]};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                c.H[3 * r + k] = 0;
                for (int j = 0; j < 3; ++j) c.H[3 * r + k] += K[3 * r + j] * M[3 * j + k];
            }
        invert3(c.H, c.Hinv);
        return c;
    }

    static void invert3(const double* m, double* out) {
        const double a = m[4] * m[8] - m[5] * m[7];
        const double b = m[5] * m[6] - m[3] * m[8];
        const double d = m[3] * m[7] - m[4] * m[6];
        const double det = m[0] * a + m[1] * b + m[2] * d;
        out[0] = a / det;
        out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
        out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
        out[3] = b / det;
        out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
        out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
        out[6] = d / det;
        out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
        out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
    }

    static void apply(const double* h, double x, double y, double& u, double& v) {
        const double w = h[6] * x + h[7] * y + h[8];
        u = (h[0] * x + h[1] * y + h[2]) / w;
        v = (h[3] * x + h[4] * y + h[5]) / w;
    }
    void project(double X, double Y, double& u, double& v) const { apply(H, X, Y, u, v); }
    void unproject(double u, double v, double& X, double& Y) const { apply(Hinv, u, v, X, Y); }
};

// A textured plane: random Gaussian blobs on grey, rendered once into a texture and sampled
// bilinearly by every camera, so the true pixel-to-pixel map between two photos is the
// homography through the plane.
struct PlaneScene {
    PlaneScene() = default;
    explicit PlaneScene(size_t size, uint32_t seed = 5)
        : texture(renderBlobs(
              randomBlobs(size * size / 140, double(size), double(size), seed), size, size)) {}

    float sample(double X, double Y) const {
        const double x = X - 0.5, y = Y - 0.5;
        const double fx = std::floor(x), fy = std::floor(y);
        const long x0 = long(fx), y0 = long(fy);
        if (x0 < 0 || y0 < 0 || x0 + 1 >= long(texture.width) || y0 + 1 >= long(texture.height))
            return 0.5f;
        const double ax = x - fx, ay = y - fy;
        const float* r0 = texture.row(size_t(y0)) + x0;
        const float* r1 = texture.row(size_t(y0 + 1)) + x0;
        return float((1 - ay) * ((1 - ax) * r0[0] + ax * r0[1]) +
                     ay * ((1 - ax) * r1[0] + ax * r1[1]));
    }

    // An RGB photo of the plane; the three channels carry different mixes of the texture.
    typed_image<unsigned char> render(const PlaneCamera& camera) const {
        typed_image<unsigned char> image(camera.width, camera.height, 3);
        image.roles.red = 0;
        image.roles.green = 1;
        image.roles.blue = 2;
        for (size_t v = 0; v < camera.height; ++v) {
            unsigned char* row = image.row(v);
            for (size_t u = 0; u < camera.width; ++u) {
                double X, Y;
                camera.unproject(u + 0.5, v + 0.5, X, Y);
                const double g = std::clamp(double(sample(X, Y)), 0.0, 1.0) * 255.0;
                row[3 * u] = static_cast<unsigned char>(g + 0.5);
                row[3 * u + 1] = static_cast<unsigned char>(0.8 * g + 20.5);
                row[3 * u + 2] = static_cast<unsigned char>(255.5 - g);
            }
        }
        return image;
    }

    typed_image<float> texture;
};

}  // namespace test
}  // namespace quarvel

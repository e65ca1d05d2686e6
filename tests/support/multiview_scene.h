#pragma once

// Synthetic multiple-view scenes for the geometry tests: calibrated cameras around a
// cloud of points, exact projections, and helpers to compare results known only up to
// scale. Built independently of the code under test (plain loops, Rodrigues by hand).

#include "core/matrix.h"

#include <cmath>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

inline matrix3x3<double> rotationAbout(double ax, double ay, double az) {
    const double theta = std::sqrt(ax * ax + ay * ay + az * az);
    matrix3x3<double> r = matrix3x3<double>::identityMatrix();
    if (theta == 0.0) {
        return r;
    }
    const double k[3] = {ax / theta, ay / theta, az / theta};
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    const double cross[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = (i == j ? c : 0.0) + (1.0 - c) * k[i] * k[j] + s * cross[3 * i + j];
        }
    }
    return r;
}

inline matrix3x3<double> calibration(double f, double cx, double cy) {
    return matrix3x3<double>(f, 0.0, cx, 0.0, f * 1.02, cy, 0.0, 0.0, 1.0);
}

// P = K [R | -R O], written out without the code under test.
inline matrix3x4<double> camera(const matrix3x3<double>& k,
                                const matrix3x3<double>& r,
                                const vector3<double>& o) {
    matrix3x4<double> pose;
    for (int i = 0; i < 3; ++i) {
        double t = 0.0;
        for (int j = 0; j < 3; ++j) {
            pose(i, j) = r(i, j);
            t += r(i, j) * o[j];
        }
        pose(i, 3) = -t;
    }
    matrix3x4<double> p;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0.0;
            for (int l = 0; l < 3; ++l) {
                s += k(i, l) * pose(l, j);
            }
            p(i, j) = s;
        }
    }
    return p;
}

inline vector2<double> project(const matrix3x4<double>& p, const vector3<double>& x) {
    const vector3<double> h = p.apply(x);
    return {h[0] / h[2], h[1] / h[2]};
}

struct Scene {
    matrix3x3<double> k[3];
    matrix3x3<double> r[3];
    vector3<double> o[3];
    matrix3x4<double> p[3];
    std::vector<vector3<double>> points;
    std::vector<vector2<double>> x[3];
};

// Three cameras about ten units from a cloud of n points in a 4-unit cube, looking at it
// from slightly different directions. Noise (pixels) is added to the image points;
// the first `outliers` correspondences get random positions in views 2 and 3.
inline Scene makeScene(int n, double noise, int outliers, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> cube(-2.0, 2.0);
    std::uniform_real_distribution<double> pixel(0.0, 640.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    Scene s;
    s.k[0] = calibration(800.0, 320.0, 240.0);
    s.k[1] = calibration(780.0, 330.0, 250.0);
    s.k[2] = calibration(820.0, 310.0, 235.0);
    s.r[0] = rotationAbout(0.02, -0.03, 0.01);
    s.r[1] = rotationAbout(0.05, -0.25, 0.03);
    s.r[2] = rotationAbout(-0.1, 0.2, -0.05);
    s.o[0] = vector3<double>(0.1, -0.2, -10.0);
    s.o[1] = vector3<double>(2.6, 0.3, -9.6);
    s.o[2] = vector3<double>(-2.1, 1.1, -9.8);
    for (int v = 0; v < 3; ++v) {
        s.p[v] = camera(s.k[v], s.r[v], s.o[v]);
    }
    for (int i = 0; i < n; ++i) {
        s.points.emplace_back(cube(rng), cube(rng), cube(rng));
        for (int v = 0; v < 3; ++v) {
            vector2<double> x = project(s.p[v], s.points.back());
            x[0] += noise * gauss(rng);
            x[1] += noise * gauss(rng);
            if (i < outliers && v > 0) {
                x = vector2<double>(pixel(rng), pixel(rng) * 0.75);
            }
            s.x[v].push_back(x);
        }
    }
    return s;
}

// |cos| of the angle between two arrays seen as vectors: 1 when equal up to scale.
inline double alignment(const double* a, const double* b, int count) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (int i = 0; i < count; ++i) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return std::fabs(ab) / std::sqrt(aa * bb);
}

}  // namespace test
}  // namespace quarvel

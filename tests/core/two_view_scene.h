#pragma once

#include "core/matrix.h"
#include "core/rotation.h"
#include "core/vector.h"

#include <cmath>
#include <random>
#include <vector>

namespace quarvel::test {

// A calibrated two-camera scene: the first camera is [I | 0], the second [R | t], points lie in
// front of both. Rays are the points in each camera's frame (any positive scale).
struct TwoViewScene {
    matrix3x3<double> r;
    vector3<double> t;
    std::vector<vector3<double>> points, rays1, rays2;

    matrix3x4<double> camera1() const {
        matrix3x4<double> p;
        p(0, 0) = p(1, 1) = p(2, 2) = 1.0;
        return p;
    }
    matrix3x4<double> camera2() const {
        matrix3x4<double> p;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) p(i, j) = r(i, j);
            p(i, 3) = t[i];
        }
        return p;
    }
    // [t]x R scaled to unit Frobenius norm.
    matrix3x3<double> essential() const {
        matrix3x3<double> e;
        crossProductTimes(t, r, e);
        double n = 0;
        for (int i = 0; i < 9; ++i) n += e[i] * e[i];
        return e * (1.0 / std::sqrt(n));
    }
};

inline TwoViewScene makeTwoViewScene(int count, unsigned seed, double noise = 0.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    TwoViewScene s;
    s.r = rotationFromOpk({8 * u(rng), 12 * u(rng), 6 * u(rng)});
    s.t = vector3<double>(1.0 + 0.3 * u(rng), 0.2 * u(rng), 0.1 * u(rng));
    for (int i = 0; i < count; ++i) {
        const vector3<double> x(2 * u(rng), 2 * u(rng), 6 + 2 * u(rng));
        s.points.push_back(x);
        vector3<double> in2 = s.r * x + s.t;
        vector3<double> in1 = x;
        if (noise > 0) {
            in1 = in1 * (1.0 / in1.z());
            in2 = in2 * (1.0 / in2.z());
            for (int k = 0; k < 2; ++k) {
                in1[k] += noise * gauss(rng);
                in2[k] += noise * gauss(rng);
            }
        }
        s.rays1.push_back(in1 * (0.5 + 0.1 * (i % 3)));  // any positive scale
        s.rays2.push_back(in2);
    }
    return s;
}

}  // namespace quarvel::test

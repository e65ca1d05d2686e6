#pragma once

// A synthetic bundle-adjustment problem for the sparse block solver's tests and benchmarks:
// pinhole cameras (rotation vector and translation, focal length fixed) on a grid above the
// ground, points on the ground seen by their nearest cameras, pixel observations with Gaussian
// noise. The first `fixed_cameras` cameras are held fixed, which removes the gauge freedom.

#include "align/sfm_problem.h"
#include "core/rotation.h"
#include "core/vector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace quarvel {
namespace test {

struct BundleObservation {
    std::size_t camera;
    double x;
    double y;
};

struct BundleSceneParams {
    int grid_x = 4;
    int grid_y = 3;
    std::size_t points = 300;
    int views_per_point = 5;
    double noise_px = 0.5;
    double focal = 1000;
    std::size_t fixed_cameras = 2;
    unsigned seed = 7;
};

// Pose of a camera: x_camera = R(w) x_world + t.
using CameraPose = std::array<double, 6>;
using PointPosition = std::array<double, 3>;

inline std::array<double, 3> toCamera(const CameraPose& c, const PointPosition& x) {
    const matrix3x3<double> r = rotationFromVector(vector3<double>(c[0], c[1], c[2]));
    std::array<double, 3> out{};
    for (int i = 0; i < 3; ++i) {
        out[i] = r(i, 0) * x[0] + r(i, 1) * x[1] + r(i, 2) * x[2] + c[3 + i];
    }
    return out;
}

class BundleScene : public SFM::Problem {
public:
    std::vector<CameraPose> cameras;
    std::vector<PointPosition> points;
    std::vector<CameraPose> true_cameras;
    std::vector<PointPosition> true_points;
    // Observations of point p: obs[obs_start[p] .. obs_start[p + 1]).
    std::vector<BundleObservation> obs;
    std::vector<std::size_t> obs_start;
    double focal = 1000;
    std::size_t fixed = 2;

    explicit BundleScene(const BundleSceneParams& params) : focal(params.focal) {
        fixed = params.fixed_cameras;
        std::mt19937 rng(params.seed);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        std::normal_distribution<double> noise(0.0, 1.0);
        const int gx = params.grid_x;
        const int gy = params.grid_y;
        // Cameras 10 units above the ground, one unit apart, looking down (+z towards the
        // ground), each slightly tilted.
        for (int iy = 0; iy < gy; ++iy) {
            for (int ix = 0; ix < gx; ++ix) {
                CameraPose c{};
                for (int k = 0; k < 3; ++k) c[k] = 0.02 * unit(rng);
                const matrix3x3<double> r = rotationFromVector(vector3<double>(c[0], c[1], c[2]));
                const double centre[3] = {double(ix), double(iy), -10.0};
                for (int i = 0; i < 3; ++i) {
                    c[3 + i] = -(r(i, 0) * centre[0] + r(i, 1) * centre[1] + r(i, 2) * centre[2]);
                }
                true_cameras.push_back(c);
            }
        }
        obs_start.push_back(0);
        std::vector<std::size_t> near;
        for (std::size_t p = 0; p < params.points; ++p) {
            PointPosition x{
                (gx - 1) * 0.5 * (unit(rng) + 1.0), (gy - 1) * 0.5 * (unit(rng) + 1.0), unit(rng)};
            true_points.push_back(x);
            const int cx = std::clamp(static_cast<int>(std::lround(x[0])), 0, gx - 1);
            const int cy = std::clamp(static_cast<int>(std::lround(x[1])), 0, gy - 1);
            near.clear();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int ix = cx + dx;
                    const int iy = cy + dy;
                    if (ix < 0 || iy < 0 || ix >= gx || iy >= gy) continue;
                    near.push_back(static_cast<std::size_t>(iy * gx + ix));
                }
            }
            std::shuffle(near.begin(), near.end(), rng);
            const std::size_t views = std::min<std::size_t>(
                near.size(), static_cast<std::size_t>(params.views_per_point));
            std::sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(views));
            for (std::size_t v = 0; v < views; ++v) {
                const auto xc = toCamera(true_cameras[near[v]], x);
                obs.push_back({near[v],
                               focal * xc[0] / xc[2] + params.noise_px * noise(rng),
                               focal * xc[1] / xc[2] + params.noise_px * noise(rng)});
            }
            obs_start.push_back(obs.size());
        }
        cameras = true_cameras;
        points = true_points;
    }

    // Moves the free cameras and all points away from the truth.
    void perturb(double angle, double shift, double point_shift, unsigned seed = 11) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        for (std::size_t c = fixed; c < cameras.size(); ++c) {
            for (int k = 0; k < 3; ++k) cameras[c][k] += angle * unit(rng);
            for (int k = 3; k < 6; ++k) cameras[c][k] += shift * unit(rng);
        }
        for (auto& x : points) {
            for (double& v : x) v += point_shift * unit(rng);
        }
    }

    std::size_t blockCountA() const override { return cameras.size(); }
    std::size_t blockCountB() const override { return points.size(); }
    std::size_t blockSize(std::size_t block) const override {
        if (block < cameras.size()) return block < fixed ? 0 : 6;
        return 3;
    }
    std::size_t residualCountA(std::size_t) const override { return 0; }
    std::size_t residualCountB(std::size_t, std::size_t) const override { return 2; }
    void termsA(std::vector<std::size_t>& terms) const override { terms.clear(); }
    void termsB(std::size_t point, std::vector<std::size_t>& terms) const override {
        terms.clear();
        for (std::size_t k = obs_start[point]; k < obs_start[point + 1]; ++k) terms.push_back(k);
    }
    void termBlocksA(std::size_t, std::vector<std::size_t>& blocks) const override {
        blocks.clear();
    }
    void termBlocksB(std::size_t point,
                     std::size_t term,
                     std::vector<std::size_t>& blocks) const override {
        blocks.assign({obs[term].camera, cameras.size() + point});
    }
    void evaluateA(std::size_t, double*, double*, double*) const override {}
    void evaluateB(std::size_t point,
                   std::size_t term,
                   double* cost,
                   double* residuals,
                   double* jacobian) const override {
        const BundleObservation& o = obs[term];
        evaluate(cameras[o.camera], points[point], o, o.camera >= fixed, cost, residuals, jacobian);
    }

    double cost(const double* step) override {
        const auto np = static_cast<std::int64_t>(points.size());
        double total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (std::int64_t pi = 0; pi < np; ++pi) {
            const auto p = static_cast<std::size_t>(pi);
            PointPosition x = points[p];
            if (step != nullptr) {
                for (int k = 0; k < 3; ++k) x[k] += step[cameraParams() + 3 * p + k];
            }
            for (std::size_t t = obs_start[p]; t < obs_start[p + 1]; ++t) {
                CameraPose c = cameras[obs[t].camera];
                if (step != nullptr && obs[t].camera >= fixed) {
                    for (int k = 0; k < 6; ++k) c[k] += step[6 * (obs[t].camera - fixed) + k];
                }
                double term_cost = 0;
                evaluate(c, x, obs[t], false, &term_cost, nullptr, nullptr);
                total += term_cost;
            }
        }
        return total;
    }

    void applyStep(const double* step) override {
        for (std::size_t c = fixed; c < cameras.size(); ++c) {
            for (int k = 0; k < 6; ++k) cameras[c][k] += step[6 * (c - fixed) + k];
        }
        for (std::size_t p = 0; p < points.size(); ++p) {
            for (int k = 0; k < 3; ++k) points[p][k] += step[cameraParams() + 3 * p + k];
        }
    }

    std::size_t cameraParams() const {
        return 6 * (cameras.size() - std::min(fixed, cameras.size()));
    }

    // Residuals observed minus projected; the Jacobian of the projection, camera rows first when
    // the camera is free, each row the two residuals' derivatives.
    void evaluate(const CameraPose& c,
                  const PointPosition& x,
                  const BundleObservation& o,
                  bool camera_free,
                  double* cost,
                  double* residuals,
                  double* jacobian) const {
        double dr[27];
        const matrix3x3<double> r =
            rotationFromVector(vector3<double>(c[0], c[1], c[2]), jacobian ? dr : nullptr);
        double xc[3];
        for (int i = 0; i < 3; ++i) {
            xc[i] = r(i, 0) * x[0] + r(i, 1) * x[1] + r(i, 2) * x[2] + c[3 + i];
        }
        const double iz = 1.0 / xc[2];
        const double res[2] = {o.x - focal * xc[0] * iz, o.y - focal * xc[1] * iz};
        if (cost != nullptr) *cost = 0.5 * (res[0] * res[0] + res[1] * res[1]);
        if (residuals != nullptr) {
            residuals[0] = res[0];
            residuals[1] = res[1];
        }
        if (jacobian == nullptr) return;
        // d(projection) / d(camera coordinates).
        const double du[3] = {focal * iz, 0, -focal * xc[0] * iz * iz};
        const double dv[3] = {0, focal * iz, -focal * xc[1] * iz * iz};
        double* row = jacobian;
        auto put = [&](const double d[3]) {
            row[0] = du[0] * d[0] + du[1] * d[1] + du[2] * d[2];
            row[1] = dv[0] * d[0] + dv[1] * d[1] + dv[2] * d[2];
            row += 2;
        };
        if (camera_free) {
            for (int j = 0; j < 3; ++j) {
                const double* m = dr + 9 * j;
                const double d[3] = {m[0] * x[0] + m[1] * x[1] + m[2] * x[2],
                                     m[3] * x[0] + m[4] * x[1] + m[5] * x[2],
                                     m[6] * x[0] + m[7] * x[1] + m[8] * x[2]};
                put(d);
            }
            for (int j = 0; j < 3; ++j) {
                const double d[3] = {j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0};
                put(d);
            }
        }
        for (int j = 0; j < 3; ++j) {
            const double d[3] = {r(0, j), r(1, j), r(2, j)};
            put(d);
        }
    }
};

}  // namespace test
}  // namespace quarvel

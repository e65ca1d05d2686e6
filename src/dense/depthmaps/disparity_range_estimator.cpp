#include "dense/depthmaps/disparity_range_estimator.h"

#include "core/linear_algebra.h"
#include "core/select_kth.h"
#include "dense/depthmaps/warp_calib_projection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <iostream>

namespace quarvel {

void PixelBox::extend(int x, int y) {
    xmin = std::min(xmin, x);
    ymin = std::min(ymin, y);
    xmax = std::max(xmax, x);
    ymax = std::max(ymax, y);
}

namespace {

constexpr double kPi = 3.14159265358979323846;

vector3<double> toDouble(const vector3<float>& p) {
    return {p[0], p[1], p[2]};
}

matrix4x4<double> inverseOf(const matrix4x4<double>& m) {
    matrix4x4<double> r;
    m.inverse(r);
    return r;
}

// Column difference of a chunk point between the two rectified images.
double pointDisparity(const matrix4x4<double>& inverse1,
                      const matrix4x4<double>& inverse2,
                      const WarpCalib& calib1,
                      const WarpCalib& calib2,
                      const vector3<double>& point) {
    const double u1 = warpProject(calib1, inverse1.transformPoint(point))[0];
    const double u2 = warpProject(calib2, inverse2.transformPoint(point))[0];
    return u1 - u2;
}

// Rotation about the baseline and elevation tangent of a point in one rectified frame.
void baselineAngles(const matrix4x4<double>& inverse_pose,
                    const vector3<float>& point,
                    double& phi,
                    double& t) {
    const vector3<double> q = inverse_pose.transformPoint(toDouble(point));
    phi = std::atan2(q[1], q[2]);
    t = q[0] / std::sqrt(q[1] * q[1] + q[2] * q[2]);
}

// An int from a rectified coordinate; the clamp keeps the conversion defined for any value
// (rectified coordinates stay within a few image widths for real cameras).
int truncToInt(double v) {
    if (!(v == v)) return 0;
    return static_cast<int>(std::max(-1e9, std::min(1e9, v)));
}

void collectInliers(std::vector<vector3<float>>& inliers,
                    const std::vector<vector3<float>>& tie_points,
                    const std::vector<vector3<float>>& marker_points,
                    const matrix4x4<double>& inverse1,
                    const matrix4x4<double>& inverse2,
                    const WarpCalib& calib1,
                    const WarpCalib& calib2,
                    double lo,
                    double hi) {
    inliers.assign(marker_points.begin(), marker_points.end());
    for (const vector3<float>& p : tie_points) {
        const auto d =
            static_cast<float>(pointDisparity(inverse1, inverse2, calib1, calib2, toDouble(p)));
        if (d >= lo && d <= hi) inliers.push_back(p);
    }
}

}  // namespace

double DisparityRangeEstimator::pairAngle(const vector3<double>& centre1,
                                          const vector3<double>& centre2,
                                          const std::vector<vector3<float>>& tie_points,
                                          const std::vector<vector3<float>>& marker_points) {
    double x = 1;
    if (!tie_points.empty()) {
        cosines_.resize(tie_points.size());
        for (std::size_t i = 0; i < tie_points.size(); ++i) {
            const vector3<double> p = toDouble(tie_points[i]);
            const vector3<double> a = (p - centre2).normalized();
            const vector3<double> b = (p - centre1).normalized();
            cosines_[i] = static_cast<float>(a.dot(b));
        }
        const long n = static_cast<long>(cosines_.size());
        x = selectKth(cosines_.data(), n, static_cast<long>(0.02 * n), 1L);
    }
    for (const vector3<float>& m : marker_points) {
        const vector3<double> p = toDouble(m);
        x = std::min(x, (p - centre2).normalized().dot((p - centre1).normalized()));
    }
    // Rounding can put a cosine just past 1; acos would then give NaN, which the parallax test
    // of the pair set-up lets through.
    return std::acos(std::max(-1.0, std::min(1.0, x)));
}

bool DisparityRangeEstimator::pointDisparityRange(const std::vector<vector3<float>>& tie_points,
                                                  const std::vector<vector3<float>>& marker_points,
                                                  const matrix4x4<double>& pose1,
                                                  const matrix4x4<double>& pose2,
                                                  const WarpCalib& calib1,
                                                  const WarpCalib& calib2,
                                                  double& min_disparity,
                                                  double& max_disparity) {
    if (tie_points.empty() && marker_points.empty()) return false;
    const matrix4x4<double> inverse1 = inverseOf(pose1);
    const matrix4x4<double> inverse2 = inverseOf(pose2);
    double lo = FLT_MAX;
    double hi = -FLT_MAX;
    if (!tie_points.empty()) {
        disparities_.resize(tie_points.size());
        for (std::size_t i = 0; i < tie_points.size(); ++i)
            disparities_[i] = static_cast<float>(
                pointDisparity(inverse1, inverse2, calib1, calib2, toDouble(tie_points[i])));
        const long n = static_cast<long>(disparities_.size());
        lo = selectKth(disparities_.data(), n, static_cast<long>(0.02 * n), 1L);
        hi = selectKth(disparities_.data(), n, static_cast<long>(0.98 * n), 1L);
    }
    for (const vector3<float>& m : marker_points) {
        const double d = pointDisparity(inverse1, inverse2, calib1, calib2, toDouble(m));
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    // Also refuses a NaN bound, which would otherwise size the disparity window.
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
    const double margin = std::max(32.0, 0.25 * (hi - lo));
    min_disparity = lo - margin;
    max_disparity = hi + margin;
    return true;
}

matrix3x3<double> rectifyingRotation(const CameraTransform& camera, const matrix4x4<double>& pose) {
    const matrix4x4<double> m = camera.inverseTransform() * pose;
    matrix3x3<double> block;
    for (int c = 0; c < 3; ++c) {
        const double len = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        for (int r = 0; r < 3; ++r) block(r, c) = len != 0 ? m(r, c) / len : 0;
    }
    matrix3x3<double> inverse;
    block.inverse(inverse);
    return inverse;
}

void rectifiedOutline(std::vector<vector2<double>>& outline,
                      const WarpCalib& calib,
                      const CameraTransform& camera,
                      const matrix3x3<double>& rotation) {
    const Calibration& k = camera.calibration();
    const double* region = camera.imageRegion();
    const matrix3x3<double>& m = camera.imageTransform();
    const double sum =
        m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(1, 0) * m(1, 0) + m(1, 1) * m(1, 1);
    const double s = sum > 0 ? std::sqrt(sum / 2) : 0;
    const double h = 0.5 / s;
    const double x0 = region[0] + h, y0 = region[1] + h;
    const double x1 = region[2] - h, y1 = region[3] - h;
    const double dx = (x1 - x0) / 10, dy = (y1 - y0) / 10;
    outline.resize(40);
    for (int i = 0; i < 40; ++i) {
        vector2<double> p;
        if (i < 10)
            p = {x0 + i * dx, y0};
        else if (i < 20)
            p = {x1, y0 + (i - 10) * dy};
        else if (i < 30)
            p = {x1 - (i - 20) * dx, y1};
        else
            p = {x0, y1 - (i - 30) * dy};
        outline[static_cast<std::size_t>(i)] = warpProject(calib, rotation * k.unproject(p));
    }
}

void rectifiedRowSpans(std::vector<vector2<double>>& outline,
                       const WarpCalib& calib,
                       const CameraTransform& camera,
                       const matrix3x3<double>& rotation,
                       std::vector<std::pair<int, int>>& spans) {
    const auto height = static_cast<int>(calib.calibration.height);
    const auto width = static_cast<int>(calib.calibration.width);
    spans.resize(static_cast<std::size_t>(std::max(height, 0)));
    if (static_cast<unsigned>(camera.calibration().type) > 3) {
        std::fill(spans.begin(), spans.end(), std::make_pair(0, width - 1));
        return;
    }
    rectifiedOutline(outline, calib, camera, rotation);
    std::fill(spans.begin(), spans.end(), std::make_pair(INT_MAX, -INT_MAX));
    if (height <= 0) return;
    const double period = height;
    const std::size_t n = outline.size();
    for (std::size_t e = 0; e < n; ++e) {
        double ua = outline[e][0], va = outline[e][1];
        const double ub = outline[(e + 1) % n][0];
        double vb = outline[(e + 1) % n][1];
        if (!std::isfinite(ua) || !std::isfinite(va) || !std::isfinite(ub) || !std::isfinite(vb))
            continue;
        // Rows are periodic: an edge that is shorter the other way round wraps.
        if (vb > va && vb - va > period + va - vb)
            va += period;
        else if (va > vb && va - vb > period + vb - va)
            vb += period;
        const bool downward = vb > va;
        const double lo = std::min(va, vb), hi = std::max(va, vb);
        const int first = truncToInt(lo + 0.5), last = truncToInt(hi + 0.5);
        for (int j = first; j < last; ++j) {
            const double c = j + 0.5;
            if (!(lo < c && c <= hi)) continue;
            const double t = std::max(0.0, std::min(1.0, (c - va) / (vb - va)));
            const int column = truncToInt((1 - t) * ua + t * ub + 0.5);
            int row = j % height;
            if (row < 0) row += height;
            std::pair<int, int>& span = spans[static_cast<std::size_t>(row)];
            if (downward)
                span.second = std::max(span.second, column);
            else
                span.first = std::min(span.first, column);
        }
    }
    for (std::pair<int, int>& span : spans) {
        if (span.first == INT_MAX && span.second != -INT_MAX) span.first = 0;
        if (span.first != INT_MAX && span.second == -INT_MAX) span.second = width - 1;
    }
}

bool DisparityRangeEstimator::estimateRange(const CameraTransform& camera1,
                                            const CameraTransform& camera2,
                                            const matrix4x4<double>& pose1,
                                            const matrix4x4<double>& pose2,
                                            const WarpCalib& calib1,
                                            const WarpCalib& calib2,
                                            const std::vector<vector3<float>>& tie_points,
                                            const std::vector<vector3<float>>& marker_points,
                                            PixelBox& box1,
                                            PixelBox& box2,
                                            int& min_disparity,
                                            int& num_disparities) {
    double lo = 0, hi = 0;
    if (!pointDisparityRange(tie_points, marker_points, pose1, pose2, calib1, calib2, lo, hi)) {
        std::cout << "skipping pair: unable to estimate disparity range" << std::endl;
        return false;
    }
    const int dmin0 = truncToInt(lo);
    const int dmax = truncToInt(hi);
    const std::int64_t span = static_cast<std::int64_t>(dmax) - dmin0;
    const std::int64_t n =
        std::max<std::int64_t>(32, std::min<std::int64_t>(2048, (span + 31) / 32 * 32));
    num_disparities = static_cast<int>(n);
    min_disparity = static_cast<int>(dmax - n);
    const int dmin = min_disparity;

    box1 = PixelBox();
    box2 = PixelBox();
    rectifiedRowSpans(outline_, calib1, camera1, rectifyingRotation(camera1, pose1), spans1_);
    rectifiedRowSpans(outline_, calib2, camera2, rectifyingRotation(camera2, pose2), spans2_);
    const std::size_t rows = std::min(spans1_.size(), spans2_.size());
    for (std::size_t j = 0; j < rows; ++j) {
        const auto [first1, last1] = spans1_[j];
        const auto [first2, last2] = spans2_[j];
        if (first1 > last1 || first2 > last2) continue;
        const std::int64_t f1 = std::max<std::int64_t>(first1, std::int64_t(first2) + dmin);
        const std::int64_t l1 = std::min<std::int64_t>(last1, std::int64_t(last2) + dmax);
        const std::int64_t f2 = std::max<std::int64_t>(first2, f1 - dmax);
        const std::int64_t l2 = std::min<std::int64_t>(last2, l1 - dmin);
        if (f1 <= l1 && f2 <= l2) {
            const int row = static_cast<int>(j);
            box1.extend(static_cast<int>(f1), row);
            box1.extend(static_cast<int>(l1), row);
            box2.extend(static_cast<int>(f2), row);
            box2.extend(static_cast<int>(l2), row);
        }
    }

    // Boxes of the points themselves, widened by a tenth of their extent.
    double p1[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    double p2[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    auto extend = [](double* b, const vector2<double>& p) {
        b[0] = std::min(b[0], p[0]);
        b[1] = std::min(b[1], p[1]);
        b[2] = std::max(b[2], p[0]);
        b[3] = std::max(b[3], p[1]);
    };
    const matrix4x4<double> inverse1 = inverseOf(pose1);
    const matrix4x4<double> inverse2 = inverseOf(pose2);
    for (const vector3<float>& p : tie_points) {
        const vector2<double> a = warpProject(calib1, inverse1.transformPoint(toDouble(p)));
        const vector2<double> b = warpProject(calib2, inverse2.transformPoint(toDouble(p)));
        const auto d = static_cast<float>(a[0] - b[0]);
        if (d >= lo && d <= hi) {
            extend(p1, a);
            extend(p2, b);
        }
    }
    for (const vector3<float>& p : marker_points) {
        extend(p1, warpProject(calib1, inverse1.transformPoint(toDouble(p))));
        extend(p2, warpProject(calib2, inverse2.transformPoint(toDouble(p))));
    }
    for (double* b : {p1, p2}) {
        if (b[2] >= b[0] && b[3] >= b[1]) {
            const double wx = 0.1 * (b[2] - b[0]), wy = 0.1 * (b[3] - b[1]);
            b[0] -= wx;
            b[2] += wx;
            b[1] -= wy;
            b[3] += wy;
        }
    }
    auto intersect = [](PixelBox& box, const double* b) {
        if (!(box.xmax >= box.xmin && box.ymax >= box.ymin)) return;
        if (!(b[2] >= b[0] && b[3] >= b[1])) return;
        box.xmin = std::max(box.xmin, truncToInt(b[0]));
        box.ymin = std::max(box.ymin, truncToInt(b[1]));
        box.xmax = std::min(box.xmax, truncToInt(b[2]));
        box.ymax = std::min(box.ymax, truncToInt(b[3]));
    };
    intersect(box1, p1);
    intersect(box2, p2);
    const int ymin = std::max(box1.ymin, box2.ymin);
    const int ymax = std::min(box1.ymax, box2.ymax);
    box1.ymin = box2.ymin = ymin;
    box1.ymax = box2.ymax = ymax;
    return true;
}

double DisparityRangeEstimator::warpCost(const matrix4x4<double>& pose1,
                                         const matrix4x4<double>& pose2,
                                         const std::vector<vector3<float>>& points,
                                         double target,
                                         double c0,
                                         double s,
                                         double c1,
                                         double c2) const {
    const matrix4x4<double> inverse1 = inverseOf(pose1);
    const matrix4x4<double> inverse2 = inverseOf(pose2);
    const double a = std::exp(s), b = std::exp(-s);
    double cost = 0;
    for (const vector3<float>& p : points) {
        double phi1, t1, phi2, t2;
        baselineAngles(inverse1, p, phi1, t1);
        baselineAngles(inverse2, p, phi2, t2);
        const double phi = (phi1 + phi2) / 2;
        const double w = c0 + c1 * std::cos(phi) + c2 * std::sin(phi);
        const double r = std::atan(a * (t1 + w)) - std::atan(b * (t2 - w)) - target;
        cost += r * r;
    }
    return cost;
}

bool DisparityRangeEstimator::fitWarp(const matrix4x4<double>& pose1,
                                      const matrix4x4<double>& pose2,
                                      WarpCalib& calib1,
                                      WarpCalib& calib2,
                                      const std::vector<vector3<float>>& points,
                                      bool fit_scale) {
    if (points.empty()) return false;
    const matrix4x4<double> inverse1 = inverseOf(pose1);
    const matrix4x4<double> inverse2 = inverseOf(pose2);
    disparities_.resize(points.size());
    double widest = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        double phi1, t1, phi2, t2;
        baselineAngles(inverse1, points[i], phi1, t1);
        baselineAngles(inverse2, points[i], phi2, t2);
        disparities_[i] = static_cast<float>(std::atan(t1) - std::atan(t2));
        widest = std::max(widest, std::fabs((phi1 + phi2) / 2));
    }
    std::sort(disparities_.begin(), disparities_.end());
    const double target = disparities_[disparities_.size() / 20];

    // Parameter slots: c0, s, c1, c2; `use` says which are free.
    const bool use[4] = {true, fit_scale, widest > kPi / 4, true};
    int index[4];
    int count = 0;
    for (int k = 0; k < 4; ++k) index[k] = use[k] ? count++ : -1;
    double params[4] = {0, 0, 0, 0};
    double best[4] = {0, 0, 0, 0};
    for (int iteration = 0; iteration < 10; ++iteration) {
        double normal[16] = {};
        double rhs[4] = {};
        double cost = 0;
        const double a = std::exp(params[1]), b = std::exp(-params[1]);
        for (const vector3<float>& p : points) {
            double phi1, t1, phi2, t2;
            baselineAngles(inverse1, p, phi1, t1);
            baselineAngles(inverse2, p, phi2, t2);
            const double phi = (phi1 + phi2) / 2;
            const double cp = std::cos(phi), sp = std::sin(phi);
            const double w = params[0] + params[2] * cp + params[3] * sp;
            const double u = t1 + w, s = t2 - w;
            const double r = std::atan(a * u) - std::atan(b * s) - target;
            const double v = 1 / (1 + (a * u) * (a * u));
            const double ww = 1 / (1 + (b * s) * (b * s));
            const double d = a * v + b * ww;
            const double full[4] = {d, v * u + ww * s, cp * d, sp * d};
            double row[4];
            for (int k = 0; k < 4; ++k)
                if (index[k] >= 0) row[index[k]] = full[k];
            for (int i = 0; i < count; ++i) {
                for (int j = 0; j < count; ++j) normal[i * count + j] += row[i] * row[j];
                rhs[i] -= row[i] * r;
            }
            cost += r * r;
        }
        double step[4] = {};
        gaussSolve(normal, rhs, step, count);
        double full_step[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            if (index[k] >= 0) full_step[k] = step[index[k]];
        double lambda = 1;
        double new_cost = 0;
        bool improved = false;
        for (int tries = 0; tries < 4; ++tries, lambda /= 2) {
            new_cost = warpCost(pose1,
                                pose2,
                                points,
                                target,
                                params[0] + lambda * full_step[0],
                                params[1] + lambda * full_step[1],
                                params[2] + lambda * full_step[2],
                                params[3] + lambda * full_step[3]);
            if (new_cost < cost) {
                improved = true;
                break;
            }
        }
        if (!improved) {
            if (iteration == 0) return false;
            break;
        }
        for (int k = 0; k < 4; ++k) {
            params[k] += lambda * full_step[k];
            if (!std::isfinite(params[k])) return false;
        }
        std::copy(params, params + 4, best);
        if (1e-6 * cost > std::fabs(new_cost - cost)) break;
    }
    const int slots[4] = {kWarpOffset, kWarpLogScale, kWarpCos, kWarpSin};
    for (int k = 0; k < 4; ++k) {
        calib1.fourier.c[slots[k]] = best[k];
        calib2.fourier.c[slots[k]] = -best[k];
    }
    return true;
}

void DisparityRangeEstimator::warpScales(const matrix4x4<double>& inverse_pose,
                                         const WarpCalib& calib,
                                         const vector3<float>& point,
                                         float& horizontal,
                                         float& vertical) {
    double phi, t;
    baselineAngles(inverse_pose, point, phi, t);
    const double* c = calib.fourier.c;
    vertical = static_cast<float>(1 / std::cos(std::atan(t)));
    const double w = c[kWarpOffset] + c[kWarpCos] * std::cos(phi) + c[kWarpSin] * std::sin(phi);
    const double e = std::exp(c[kWarpLogScale]);
    horizontal = static_cast<float>(e * (1 + t * t) / (1 + (e * (t + w)) * (e * (t + w))));
}

void DisparityRangeEstimator::optimizeRange(const matrix4x4<double>& pose1,
                                            const matrix4x4<double>& pose2,
                                            WarpCalib& calib1,
                                            WarpCalib& calib2,
                                            const std::vector<vector3<float>>& tie_points,
                                            const std::vector<vector3<float>>& marker_points) {
    if (tie_points.empty() && marker_points.empty()) return;
    double lo = 0, hi = 0;
    if (!pointDisparityRange(tie_points, marker_points, pose1, pose2, calib1, calib2, lo, hi))
        return;
    const matrix4x4<double> inverse1 = inverseOf(pose1);
    const matrix4x4<double> inverse2 = inverseOf(pose2);
    collectInliers(inliers_, tie_points, marker_points, inverse1, inverse2, calib1, calib2, lo, hi);

    WarpCalib fitted1 = calib1, fitted2 = calib2;
    bool fitted = fitWarp(pose1, pose2, fitted1, fitted2, inliers_, true);
    if (!fitted || std::fabs(fitted1.fourier.c[kWarpLogScale]) > 0.33) {
        fitted1 = calib1;
        fitted2 = calib2;
        fitted = fitWarp(pose1, pose2, fitted1, fitted2, inliers_, false);
    }
    if (fitted) {
        double lo2 = 0, hi2 = 0;
        if (pointDisparityRange(
                tie_points, marker_points, pose1, pose2, fitted1, fitted2, lo2, hi2) &&
            hi - lo > hi2 - lo2) {
            calib1 = fitted1;
            calib2 = fitted2;
            collectInliers(
                inliers_, tie_points, marker_points, inverse1, inverse2, calib1, calib2, lo2, hi2);
        }
    }
    if (inliers_.empty()) return;

    horizontal_.clear();
    vertical_.clear();
    for (const vector3<float>& p : inliers_) {
        float h, v;
        warpScales(inverse1, calib1, p, h, v);
        horizontal_.push_back(h);
        vertical_.push_back(v);
        warpScales(inverse2, calib2, p, h, v);
        horizontal_.push_back(h);
        vertical_.push_back(v);
    }
    const float hmin = *std::min_element(horizontal_.begin(), horizontal_.end());
    const float vmin = *std::min_element(vertical_.begin(), vertical_.end());
    if (hmin > 1.1f) {
        const auto w = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(static_cast<double>(calib1.calibration.width) / hmin));
        for (WarpCalib* c : {&calib1, &calib2}) {
            c->calibration.cx = 0;
            c->calibration.width = w;
            c->calibration.b1 = static_cast<double>(w) / kPi - c->calibration.f;
        }
    }
    if (vmin > 1.1f) {
        const auto h = std::max<std::uint64_t>(
            1, static_cast<std::uint64_t>(static_cast<double>(calib1.calibration.height) / vmin));
        for (WarpCalib* c : {&calib1, &calib2}) {
            c->calibration.cy = 0;
            c->calibration.height = h;
            c->calibration.b1 =
                c->calibration.b1 + c->calibration.f - static_cast<double>(h) / (2 * kPi);
            c->calibration.f = static_cast<double>(h) / (2 * kPi);
        }
    }
}

}  // namespace quarvel

#include "camera/chessboard_corners.h"

#include "core/matrix.h"
#include "core/parallel.h"
#include "core/rotation.h"
#include "core/select_kth.h"
#include "core/solver_verbosity.h"
#include "image/ops/kernels/convolution_kernel.h"
#include "image/ops/kernels/separable_filter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPatch = 400;  // 4 pixels at 1/100 pixel

// Half window of the refinement's search for the gradient minimum.
int refineHalfWindow(int width) {
    return width >= 1000 ? 5 : 2;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::max(0.0, std::chrono::duration<double>(b - a).count());
}

// Blurs a width x height plane of floats in place with a Gaussian of deviation sigma, on all
// threads.
void blurInPlace(float* plane, int width, int height, float sigma) {
    const gaussian_kernel kernel(static_cast<int>(8 * sigma + 1.5) | 1, sigma);
    if (!filterSeparable(plane,
                         width,
                         plane,
                         width,
                         width,
                         height,
                         1,
                         kernel.taps(),
                         kernel.size(),
                         kernel.taps(),
                         kernel.size(),
                         true))
        throw std::bad_alloc();
}

void toFloat(const unsigned char* pixels, long row_stride, int width, int height, float* out) {
    parallelFor(height, [&](std::int64_t y) {
        const unsigned char* src = pixels + y * row_stride;
        float* dst = out + y * static_cast<std::int64_t>(width);
        for (int x = 0; x < width; ++x) dst[x] = static_cast<float>(src[x]);
    });
}

// Image angle of a displacement: counter-clockwise with the y axis turned upward.
double imageAngle(double dx, double dy) {
    return std::atan2(-dy, dx);
}

double gridAngle(const Extremum& from, const Extremum& to) {
    return imageAngle(to.x - from.x, to.y - from.y) - kPi / 4;
}

double wrapPi(double a) {
    while (a > kPi) a -= 2 * kPi;
    while (a < -kPi) a += 2 * kPi;
    return a;
}

double foldHalfPi(double a) {
    a = wrapPi(a);
    if (a > kPi / 2) a -= kPi;
    if (a < -kPi / 2) a += kPi;
    return a;
}

void growGrid(std::vector<Extremum>& cand, int width, int height) {
    const std::size_t n = cand.size();
    if (n == 0) return;
    std::vector<double> gradients(n);
    for (std::size_t i = 0; i < n; ++i) gradients[i] = cand[i].gradient;
    const double median =
        selectKth(gradients.data(), static_cast<long>(n), static_cast<long>(n / 2), 1);
    for (auto& c : cand)
        if (c.gradient > 100.0 * median) c.state = 2;

    long seed = -1;
    double best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Extremum& c = cand[i];
        if (c.state != 0 || !(c.response > 0)) continue;
        const double dx = c.x - 0.5 * width, dy = c.y - 0.5 * height;
        const double d = dx * dx + dy * dy;
        if (seed < 0 || d < best) {
            seed = static_cast<long>(i);
            best = d;
        }
    }
    if (seed < 0) return;
    cand[seed].col = cand[seed].row = 0;
    cand[seed].state = 1;
    int assigned = 1;

    bool grew = true;
    while (grew) {
        grew = false;
        for (std::size_t j = 0; j < n; ++j) {
            if (cand[j].state != 1) continue;
            Extremum& cj = cand[j];
            bool has_a = false, has_b = false;
            double axis_a = 0, axis_b = 0;
            for (std::size_t k = 0; k < n; ++k) {
                const Extremum& ck = cand[k];
                if (ck.state != 1) continue;
                const int dc = ck.col - cj.col, dr = ck.row - cj.row;
                if (std::abs(dc) != 1 || std::abs(dr) != 1) continue;
                const double g = gridAngle(cj, ck);
                if (dc * dr <= 0) {
                    axis_a = g;
                    has_a = true;
                } else {
                    axis_b = g;
                    has_b = true;
                }
            }
            std::size_t slot[4];
            double dist[4];
            int filled = 0, insertions = 0;
            for (std::size_t l = 0; l < n; ++l) {
                const Extremum& cl = cand[l];
                if (l == j || cl.state == 2 || !(cl.response * cj.response > 0)) continue;
                if (has_a && has_b) {
                    const double a = gridAngle(cj, cl);
                    if (!(std::abs(foldHalfPi(a - axis_a)) < kPi / 16 ||
                          std::abs(foldHalfPi(a - axis_b)) < kPi / 16))
                        continue;
                }
                const double dx = cl.x - cj.x, dy = cl.y - cj.y;
                const double d = dx * dx + dy * dy;
                int pos = filled;
                while (pos > 0 && d < dist[pos - 1]) --pos;
                if (pos >= 4) continue;
                for (int q = std::min(filled, 3); q > pos; --q) {
                    slot[q] = slot[q - 1];
                    dist[q] = dist[q - 1];
                }
                slot[pos] = l;
                dist[pos] = d;
                filled = std::min(filled + 1, 4);
                ++insertions;
            }
            if (insertions < 4) continue;
            int order[4] = {0, 1, 2, 3};
            double angles[4];
            for (int q = 0; q < 4; ++q) angles[q] = gridAngle(cj, cand[slot[q]]);
            std::stable_sort(order, order + 4, [&](int a, int b) { return angles[a] < angles[b]; });
            const double d0 = dist[order[0]], d1 = dist[order[1]], d2 = dist[order[2]],
                         d3 = dist[order[3]];
            const double a0 = angles[order[0]], a1 = angles[order[1]], a2 = angles[order[2]],
                         a3 = angles[order[3]];
            if (!(std::abs(d0 - d2) <= 0.2 * (d0 + d2) && std::abs(d1 - d3) <= 0.2 * (d1 + d3) &&
                  std::abs(a2 - a0 - kPi) <= kPi / 20 && std::abs(a3 - a1 - kPi) <= kPi / 20))
                continue;
            for (int q = 0; q < 4; ++q) {
                Extremum& v = cand[slot[order[q]]];
                if (v.state != 0) continue;
                double a = gridAngle(cj, v);
                if (assigned == 1) {
                    if (a < -kPi) a += 2 * kPi;
                    v.col = 1;
                    v.row = 1;
                    v.angle = a;
                    cj.angle = a;
                } else {
                    double t = a - cj.angle;
                    while (t < -kPi) t += 2 * kPi;
                    while (t >= kPi) t -= 2 * kPi;
                    if (std::abs(t) < kPi / 4) {
                        v.col = cj.col + 1;
                        v.row = cj.row + 1;
                        v.angle = a;
                    } else if (std::abs(t + kPi / 2) < kPi / 4) {
                        v.col = cj.col + 1;
                        v.row = cj.row - 1;
                        v.angle = a + kPi / 2;
                    } else if (std::abs(t - kPi / 2) < kPi / 4) {
                        v.col = cj.col - 1;
                        v.row = cj.row + 1;
                        v.angle = a - kPi / 2;
                    } else {
                        v.col = cj.col - 1;
                        v.row = cj.row - 1;
                        v.angle = a + kPi;
                    }
                }
                v.state = 1;
                ++assigned;
                grew = true;
            }
        }
    }
}

// Catmull-Rom weights of the four taps at fraction i / 100.
struct CubicTable {
    float w[101][4];
    CubicTable() {
        for (int i = 0; i <= 100; ++i) {
            const double t = i / 100.0, s = 1.0 - t;
            auto w0 = [](double u) { return (3 * u * u * u - 5 * u * u + 2) / 2; };
            auto wm = [](double u) { return (-u * u * u + 2 * u * u - u) / 2; };
            w[i][0] = static_cast<float>(wm(t));
            w[i][1] = static_cast<float>(w0(t));
            w[i][2] = static_cast<float>(w0(s));
            w[i][3] = static_cast<float>(wm(s));
        }
    }
};

}  // namespace

int refineCornersBicubic(const float* image,
                         int width,
                         int height,
                         int /*border*/,
                         std::vector<vector2<double>>& points) {
    static const CubicTable table;
    if (points.empty() || image == nullptr) return 1;
    const int h = refineHalfWindow(width);
    const int reach = h + 3;
    const int threads = std::max(1, maxThreadCount());
    // Two patches per thread, allocated once per call.
    std::unique_ptr<float[]> scratch(
        new float[static_cast<std::size_t>(threads) * 2 * kPatch * kPatch]);
    auto at = [&](int x, int y) { return image[static_cast<std::int64_t>(y) * width + x]; };
    parallelFor(static_cast<std::int64_t>(points.size()), [&](std::int64_t index) {
        vector2<double>& point = points[index];
        if (!std::isfinite(point[0]) || !std::isfinite(point[1])) return;
        const int x0 = static_cast<int>(point[0] + 0.5), y0 = static_cast<int>(point[1] + 0.5);
        if (point[0] + 0.5 < 0 || point[1] + 0.5 < 0 || x0 - reach < 0 || y0 - reach < 0 ||
            x0 + reach > width - 1 || y0 + reach > height - 1)
            return;
        int fx = x0, fy = y0;
        double best = -1;
        for (int dy = -h; dy <= h; ++dy)
            for (int dx = -h; dx <= h; ++dx) {
                const int x = x0 + dx, y = y0 + dy;
                const double gx = (static_cast<double>(at(x + 1, y)) - at(x - 1, y)) * 0.5;
                const double gy = (static_cast<double>(at(x, y + 1)) - at(x, y - 1)) * 0.5;
                const double g = gx * gx + gy * gy;
                if (best < 0 || g < best) {
                    best = g;
                    fx = x;
                    fy = y;
                }
            }
        float* patch =
            scratch.get() + static_cast<std::size_t>(threadIndex()) * 2 * kPatch * kPatch;
        float* grad = patch + kPatch * kPatch;
        for (int r = 0; r < kPatch; ++r) {
            const int iy = fy - 2 + r / 100;
            const float* wy = table.w[r % 100];
            // Column-interpolated samples of pixels fx - 3 ... fx + 3 on this patch row.
            float column[7];
            for (int k = 0; k < 7; ++k) {
                const int x = fx - 3 + k;
                column[k] = wy[0] * at(x, iy - 1) + wy[1] * at(x, iy) + wy[2] * at(x, iy + 1) +
                            wy[3] * at(x, iy + 2);
            }
            float* out = patch + r * kPatch;
            for (int c = 0; c < kPatch; ++c) {
                const int k = c / 100;  // pixel fx - 2 + k sits at column[k + 1]
                const float* wx = table.w[c % 100];
                out[c] = wx[0] * column[k] + wx[1] * column[k + 1] + wx[2] * column[k + 2] +
                         wx[3] * column[k + 3];
            }
        }
        float gmax = 0;
        for (int r = 1; r < kPatch - 1; ++r)
            for (int c = 1; c < kPatch - 1; ++c) {
                const float* p = patch + r * kPatch + c;
                const float gx = (p[1] - p[-1]) * 0.5f, gy = (p[kPatch] - p[-kPatch]) * 0.5f;
                const float g = gx * gx + gy * gy;
                grad[r * kPatch + c] = g;
                gmax = std::max(gmax, g);
            }
        const float limit = 0.01f * gmax;
        long count = 0;
        double sum_c = 0, sum_r = 0;
        for (int r = 1; r < kPatch - 1; ++r)
            for (int c = 1; c < kPatch - 1; ++c)
                if (grad[r * kPatch + c] < limit) {
                    ++count;
                    sum_c += c;
                    sum_r += r;
                }
        if (count > 0) point = {fx - 2 + sum_c / (100.0 * count), fy - 2 + sum_r / (100.0 * count)};
    });
    return 1;
}

int refineSaddleNewton(
    const float* image, int width, int height, int border, std::vector<vector2<double>>& points) {
    // The derivatives read one pixel around the current one.
    const int b = std::max(border, 1);
    auto at = [&](int x, int y) { return image[static_cast<std::int64_t>(y) * width + x]; };
    for (auto& point : points) {
        if (!std::isfinite(point[0]) || !std::isfinite(point[1])) continue;
        int x = static_cast<int>(std::floor(point[0] + 0.5));
        int y = static_cast<int>(std::floor(point[1] + 0.5));
        if (x < b || y < b || x >= width - b || y >= height - b) continue;
        for (int move = 0; move <= 3; ++move) {
            const double c = at(x, y);
            const double dxx = at(x + 1, y) + at(x - 1, y) - 2 * c;
            const double dyy = at(x, y + 1) + at(x, y - 1) - 2 * c;
            const double dxy =
                (at(x + 1, y + 1) - at(x - 1, y + 1) - at(x + 1, y - 1) + at(x - 1, y - 1)) * 0.25;
            const double gx = (at(x + 1, y) - at(x - 1, y)) * 0.5;
            const double gy = (at(x, y + 1) - at(x, y - 1)) * 0.5;
            const double det = dxx * dyy - dxy * dxy;
            if (det == 0) {
                point = {static_cast<double>(x), static_cast<double>(y)};
                break;
            }
            const double sy = (dxy * gx - dxx * gy) / det;
            const double sx = (dxy * gy - dyy * gx) / det;
            if (std::abs(sx) < 0.5 && std::abs(sy) < 0.5) {
                point = {x + sx, y + sy};
                break;
            }
            if (move == 3) break;
            const double nx = std::floor(x + sx + 0.5), ny = std::floor(y + sy + 0.5);
            if (!(nx >= b && ny >= b && nx < width - b && ny < height - b)) break;
            x = static_cast<int>(nx);
            y = static_cast<int>(ny);
        }
    }
    return 1;
}

int detectChessboardCorners(const unsigned char* pixels,
                            long row_stride,
                            int width,
                            int height,
                            int border,
                            std::vector<vector2<double>>& image_points,
                            std::vector<vector2<double>>& grid_points) {
    image_points.clear();
    grid_points.clear();
    if (pixels == nullptr || width < 3 || height < 3 || row_stride < width) return 1;
    // The refinement reads h + 3 pixels around each corner: a smaller border would read outside
    // the image.
    const int b = std::max(border, refineHalfWindow(width) + 3);
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();

    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::vector<float> smooth(count), response(count, 0.0f);
    toFloat(pixels, row_stride, width, height, smooth.data());
    const float s1 = width <= 999 ? 5.0f : static_cast<float>(0.005 * width);
    blurInPlace(smooth.data(), width, height, s1);
    auto I = [&](int x, int y) { return smooth[static_cast<std::size_t>(y) * width + x]; };
    parallelFor(height - 2, [&](std::int64_t yy) {
        const int y = static_cast<int>(yy) + 1;
        for (int x = 1; x < width - 1; ++x) {
            const float c = I(x, y);
            const float dxx = I(x + 1, y) + I(x - 1, y) - 2 * c;
            const float dyy = I(x, y + 1) + I(x, y - 1) - 2 * c;
            const float dxy =
                (I(x + 1, y + 1) - I(x - 1, y + 1) - I(x + 1, y - 1) + I(x - 1, y - 1)) * 0.25f;
            response[static_cast<std::size_t>(y) * width + x] = dxy * dxy - dxx * dyy;
        }
    });
    auto R = [&](int x, int y) { return response[static_cast<std::size_t>(y) * width + x]; };
    const auto t1 = clock::now();

    double m = 0;
    for (int y = b + 1; y <= height - b - 2; ++y)
        for (int x = b + 1; x <= width - b - 2; ++x) m = std::max(m, static_cast<double>(R(x, y)));
    const double threshold = 0.1 * m;
    std::vector<Extremum> cand;
    for (int y = b + 1; y < height - b - 1; y += 2)
        for (int x = b + 1; x < width - b - 1; x += 2) {
            int bx = x, by = y;
            float v = R(x, y);
            const int offsets[3][2] = {{1, 0}, {0, 1}, {1, 1}};
            for (const auto& o : offsets)
                if (R(x + o[0], y + o[1]) > v) {
                    v = R(x + o[0], y + o[1]);
                    bx = x + o[0];
                    by = y + o[1];
                }
            if (threshold > v) continue;
            bool is_max = true;
            for (int dy = -1; dy <= 1 && is_max; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && R(bx + dx, by + dy) > v) {
                        is_max = false;
                        break;
                    }
            if (!is_max) continue;
            bool crowded = false;
            for (const auto& c : cand) {
                const double dx = c.x - bx, dy = c.y - by;
                if (dx * dx + dy * dy < 25) {
                    crowded = true;
                    break;
                }
            }
            if (crowded) continue;
            Extremum e;
            e.x = bx;
            e.y = by;
            e.response = v;
            const double gx = static_cast<double>(I(bx + 1, by)) - I(bx - 1, by);
            const double gy = static_cast<double>(I(bx, by + 1)) - I(bx, by - 1);
            e.gradient = gx * gx + gy * gy;
            cand.push_back(e);
        }
    const auto t2 = clock::now();

    growGrid(cand, width, height);
    for (const auto& c : cand)
        if (c.state == 1) {
            image_points.push_back({c.x, c.y});
            grid_points.push_back({static_cast<double>(c.col), static_cast<double>(c.row)});
        }
    const auto t3 = clock::now();

    toFloat(pixels, row_stride, width, height, smooth.data());
    const auto t4 = clock::now();
    const float s2 = width <= 999 ? 2.5f : static_cast<float>(0.0025 * width);
    blurInPlace(smooth.data(), width, height, s2);
    refineCornersBicubic(smooth.data(), width, height, b, image_points);
    const auto t5 = clock::now();

    // Timings are diagnostics for tuning, not output: silent unless the level is raised.
    if (solverVerbosity() > 0) {
        std::cout << "corners hessian: " << seconds(t0, t1) << " non-maxima: " << seconds(t1, t2)
                  << " correspondencies: " << seconds(t2, t3) << " refine: " << seconds(t4, t5)
                  << std::endl;
    }
    return 1;
}

void renderSyntheticBoard(typed_image<unsigned char>& out,
                          const Calibration& calibration,
                          double distance_scale,
                          double max_tilt_degrees) {
    const double azimuth = 2.0 * std::rand() * kPi / 2147483647.0;
    const double tilt = std::rand() * (max_tilt_degrees * kPi / 180.0) / 2147483647.0;
    renderSyntheticBoard(out, calibration, distance_scale, azimuth, tilt);
}

void renderSyntheticBoard(typed_image<unsigned char>& out,
                          const Calibration& calibration,
                          double distance_scale,
                          double azimuth,
                          double tilt) {
    const Calibration& c = calibration;
    out = typed_image<unsigned char>(c.width, c.height, 1);
    const matrix3x3<double> r =
        rotationFromVector({tilt * std::cos(azimuth), tilt * std::sin(azimuth), 0.0});
    const double distance = (c.f + c.b1) / distance_scale;
    // Board point (u, v, 0) lies at u r1 + v r2 + t in the camera frame: the plane's projection
    // is [r1 r2 t], and its inverse takes a ray back to homogeneous board coordinates.
    const matrix3x3<double> plane(
        r(0, 0), r(0, 1), 0.0, r(1, 0), r(1, 1), 0.0, r(2, 0), r(2, 1), -distance);
    matrix3x3<double> inverse;
    plane.inverse(inverse);
    const double footprint_scale = 2 * c.f + c.b1;
    parallelFor(static_cast<std::int64_t>(c.height), [&](std::int64_t row) {
        unsigned char* dst = out.row(static_cast<std::size_t>(row));
        for (std::uint64_t col = 0; col < c.width; ++col) {
            const vector3<double> ray =
                c.unproject({static_cast<double>(col) + 0.5, static_cast<double>(row) + 0.5});
            const vector3<double> h = inverse * ray;
            const double u = h[0] / h[2], v = h[1] / h[2];
            if (!std::isfinite(u) || !std::isfinite(v) || std::abs(u) > 1e15 ||
                std::abs(v) > 1e15) {
                dst[col] = 0;  // no ray, or a ray along the board's horizon
                continue;
            }
            const double fu = std::floor(u), fv = std::floor(v);
            const double du = std::min(u - fu, fu + 1 - u), dv = std::min(v - fv, fv + 1 - v);
            const double e = (1.0 / std::abs(h[2])) / footprint_scale;
            double coverage = 1.0;
            if (du < e) coverage *= (du / e + 1) / 2;
            if (dv < e) coverage *= (dv / e + 1) / 2;
            const long parity = static_cast<long>(fu) + static_cast<long>(fv);
            const double value = (parity & 1) ? 255.0 * coverage : 255.0 - 255.0 * coverage;
            dst[col] =
                static_cast<unsigned char>(std::lround(std::min(255.0, std::max(0.0, value))));
        }
    });
}

}  // namespace quarvel

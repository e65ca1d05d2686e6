#include "camera/lens_calib.h"

#include "core/exceptions.h"
#include "core/linear_algebra.h"
#include "core/matrix.h"
#include "core/rotation.h"
#include "core/transform_fit.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>

namespace quarvel {

namespace {

// Detector pixels put the centre of the top-left pixel at (0, 0); the camera model puts it at
// (0.5, 0.5).
constexpr double kDetectorToModel = 0.5;

// Pseudo-inverse solve of a symmetric n x n system through its singular value decomposition:
// x = N⁺ g. `n_matrix` is destroyed. Keeps the decomposition in w and v.
void symmetricSolve(std::vector<double>& n_matrix,
                    int n,
                    const double* g,
                    double* x,
                    std::vector<double>& w,
                    std::vector<double>& v) {
    w.assign(n, 0.0);
    v.assign(static_cast<std::size_t>(n) * n, 0.0);
    std::vector<double> work(svdWorkSize(n, n) + 2 * n);
    computeSvd(
        n_matrix.data(), n, n, n, w.data(), nullptr, 0, v.data(), n, work.data(), work.size());
    std::vector<double> back(std::max(1, n));
    svdBackSubstitute(n, n, w.data(), v.data(), n, v.data(), n, g, 1, 1, x, 1, back.data());
}

bool allFinite(const std::vector<double>& values) {
    for (double v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

void multiplyAtB(
    const double* a, int a_cols, const double* b, int b_cols, int m, double* out, int step) {
    for (int j = 0; j < a_cols; ++j)
        for (int i = 0; i < b_cols; ++i) {
            double s = 0;
            for (int k = 0; k < m; ++k) s += a[k * a_cols + j] * b[k * b_cols + i];
            out[j * step + i] = s;
        }
}

LensCalib::LensCalib(int image_count, const Settings& s)
    : width_(s.width),
      height_(s.height),
      verbose_(s.verbose),
      fit_{true,
           s.fitCx,
           s.fitCy,
           s.fitB1,
           s.fitB2,
           s.fitK1,
           s.fitK2,
           s.fitK3,
           s.fitK4,
           s.fitP1,
           s.fitP2,
           s.fitP3,
           s.fitP4},
      camera_type_(s.cameraType),
      images_(static_cast<std::size_t>(std::max(0, image_count))) {
    for (int i = 0; i < Calibration::kParameterCount; ++i)
        if (fit_[i]) fitted_.push_back(i);
}

bool LensCalib::setImage(int i,
                         const std::vector<vector2<double>>& image_points,
                         const std::vector<vector3<double>>& board_points) {
    if (i < 0 || i >= static_cast<int>(images_.size())) return false;
    if (image_points.size() != board_points.size()) return false;
    Image& image = images_[i];
    image.imagePoints.clear();
    for (const auto& p : image_points)
        image.imagePoints.push_back({p[0] + kDetectorToModel, p[1] + kDetectorToModel});
    image.boardPoints = board_points;
    image.inliers.assign(board_points.size(), 1);
    return true;
}

void LensCalib::projectPoints(const vector3<double>* board,
                              vector2<double>* projections,
                              int n,
                              const double r[3],
                              const double t[3],
                              const Calibration& calibration,
                              double* jacobian_pose,
                              double* jacobian_intrinsics) const {
    double dr[27];
    const matrix3x3<double> rot = rotationFromVector({r[0], r[1], r[2]}, dr);
    const vector3<double> tv(t[0], t[1], t[2]);
    const int b = static_cast<int>(fitted_.size());
    Calibration::Derivatives d;
    for (int k = 0; k < n; ++k) {
        const vector3<double> xc = rot * board[k] + tv;
        projections[k] = calibration.project(xc);
        if (!jacobian_pose && !jacobian_intrinsics) continue;
        d.clear();
        calibration.projectionDerivatives(d, xc);
        if (jacobian_pose) {
            double* row_u = jacobian_pose + 12 * k;
            double* row_v = row_u + 6;
            for (int i = 0; i < 3; ++i) {
                matrix3x3<double> dri;
                for (int q = 0; q < 9; ++q) dri[q] = dr[9 * i + q];
                const vector3<double> dx = dri * board[k];
                row_u[i] = d.du(0) * dx[0] + d.du(1) * dx[1] + d.du(2) * dx[2];
                row_v[i] = d.dv(0) * dx[0] + d.dv(1) * dx[1] + d.dv(2) * dx[2];
                row_u[3 + i] = d.du(i);
                row_v[3 + i] = d.dv(i);
            }
        }
        if (jacobian_intrinsics) {
            double* row_u = jacobian_intrinsics + 2 * b * k;
            double* row_v = row_u + b;
            for (int q = 0; q < b; ++q) {
                row_u[q] = d.du(3 + fitted_[q]);
                row_v[q] = d.dv(3 + fitted_[q]);
            }
        }
    }
}

void initIntrinsics(const vector3<double>* board,
                    const vector2<double>* image,
                    const int* counts,
                    int photos,
                    int width,
                    int height,
                    double k[9]) {
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    std::vector<double> m, rhs;
    std::vector<vector2<double>> plane;
    int offset = 0;
    for (int p = 0; p < photos; ++p) {
        const int n = counts[p];
        plane.resize(n);
        for (int i = 0; i < n; ++i) plane[i] = {board[offset + i][0], board[offset + i][1]};
        double h[9];
        const bool ok = fitHomography(h, plane.data(), image + offset, n, nullptr);
        offset += n;
        if (!ok) continue;
        for (int c = 0; c < 3; ++c) {
            h[c] -= cx * h[6 + c];
            h[3 + c] -= cy * h[6 + c];
        }
        vector3<double> h1(h[0], h[3], h[6]), h2(h[1], h[4], h[7]);
        vector3<double> a = (h1 + h2) * 0.5, d = (h1 - h2) * 0.5;
        h1 = h1.normalized();
        h2 = h2.normalized();
        a = a.normalized();
        d = d.normalized();
        m.insert(m.end(), {h1[0] * h2[0], h1[1] * h2[1], a[0] * d[0], a[1] * d[1]});
        rhs.insert(rhs.end(), {-h1[2] * h2[2], -a[2] * d[2]});
    }
    const int rows = static_cast<int>(rhs.size());
    double mtm[4] = {0, 0, 0, 0}, mtb[2] = {0, 0};
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < 2; ++i) {
            mtb[i] += m[2 * r + i] * rhs[r];
            for (int j = 0; j < 2; ++j) mtm[2 * i + j] += m[2 * r + i] * m[2 * r + j];
        }
    }
    std::vector<double> n(mtm, mtm + 4), w, v;
    double ab[2] = {0, 0};
    symmetricSolve(n, 2, mtb, ab, w, v);
    const double fx = std::sqrt(std::abs(1.0 / ab[0])), fy = std::sqrt(std::abs(1.0 / ab[1]));
    const double out[9] = {fx, 0, cx, 0, fy, cy, 0, 0, 1};
    std::copy(out, out + 9, k);
}

void LensCalib::initPose(const vector3<double>* board,
                         const vector2<double>* image,
                         int n,
                         const Calibration& calibration,
                         double rotation[3],
                         double translation[3]) const {
    std::vector<vector2<double>> normalized(n), plane(n);
    for (int i = 0; i < n; ++i) {
        const vector3<double> ray = calibration.unproject(image[i]);
        normalized[i] = {ray[0] / ray[2], ray[1] / ray[2]};
    }
    vector3<double> c;
    for (int i = 0; i < n; ++i) c += board[i];
    c *= 1.0 / n;
    double s[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < n; ++i) {
        const vector3<double> d = board[i] - c;
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) s[3 * a + b] += d[a] * d[b];
    }
    double w[3], vt[9];
    std::vector<double> work(svdWorkSize(3, 3) + 6);
    computeSvd(s, 3, 3, 3, w, nullptr, 0, vt, 3, work.data(), work.size());
    matrix3x3<double> v;
    for (int i = 0; i < 9; ++i) v[i] = vt[i];
    if (v(0, 2) * v(0, 2) + v(1, 2) * v(1, 2) < 1e-10) v.identity();
    if (v.determinant() < 0) v = v * -1.0;
    for (int i = 0; i < n; ++i) {
        const vector3<double> q = v * (board[i] - c);
        plane[i] = {q[0], q[1]};
    }
    double h[9];
    matrix3x3<double> rh = matrix3x3<double>::identityMatrix();
    vector3<double> th(0, 0, 1);
    if (fitHomography(h, plane.data(), normalized.data(), n, nullptr)) {
        const vector3<double> h1(h[0], h[3], h[6]), h2(h[1], h[4], h[7]), h3(h[2], h[5], h[8]);
        const double a = h1.norm(), b = h2.norm();
        const vector3<double> r1 = h1 * (1.0 / a), r2 = h2 * (1.0 / b), r3 = r1.cross(r2);
        th = h3 * (2.0 / (a + b));
        const matrix3x3<double> m(r1[0], r2[0], r3[0], r1[1], r2[1], r3[1], r1[2], r2[2], r3[2]);
        rh = rotationFromVector(rotationVectorFromMatrix(m));
    }
    const matrix3x3<double> r = rh * v;
    const vector3<double> t = th - r * c;
    const vector3<double> rv = rotationVectorFromMatrix(r);
    double pose[6] = {rv[0], rv[1], rv[2], t[0], t[1], t[2]};

    std::vector<vector2<double>> projected(n);
    std::vector<double> jac(static_cast<std::size_t>(12) * n);
    for (int iteration = 0; iteration < 20; ++iteration) {
        projectPoints(board, projected.data(), n, pose, pose + 3, calibration, jac.data(), nullptr);
        std::vector<double> nm(36, 0.0);
        double g[6] = {0, 0, 0, 0, 0, 0};
        for (int k = 0; k < n; ++k) {
            const double res[2] = {image[k][0] - projected[k][0], image[k][1] - projected[k][1]};
            for (int row = 0; row < 2; ++row) {
                const double* jr = &jac[12 * k + 6 * row];
                for (int a = 0; a < 6; ++a) {
                    g[a] += jr[a] * res[row];
                    for (int b = 0; b < 6; ++b) nm[6 * a + b] += jr[a] * jr[b];
                }
            }
        }
        std::vector<double> wv, vv;
        double delta[6];
        symmetricSolve(nm, 6, g, delta, wv, vv);
        if (!(wv[5] / wv[0] >= 1e-12)) break;
        for (int a = 0; a < 6; ++a) pose[a] += delta[a];
    }
    std::copy(pose, pose + 3, rotation);
    std::copy(pose + 3, pose + 6, translation);
}

bool LensCalib::calibrate() {
    if (camera_type_ < 0 || camera_type_ > 3) {
        const std::string name = cameraTypeName(camera_type_);
        throw permanent_error(
            "Lens calibration supports frame and fisheye cameras only, not " +
            (name.empty() ? "camera type " + std::to_string(camera_type_) : name + " cameras"));
    }
    const int n = static_cast<int>(images_.size());
    if (n <= 2) return false;
    for (const Image& image : images_)
        if (image.imagePoints.size() <= 3) return false;

    std::vector<vector3<double>> board;
    std::vector<vector2<double>> pixels;
    std::vector<int> counts;
    for (const Image& image : images_) {
        board.insert(board.end(), image.boardPoints.begin(), image.boardPoints.end());
        for (const auto& p : image.imagePoints)
            pixels.push_back({p[0] - kDetectorToModel, p[1] - kDetectorToModel});
        counts.push_back(static_cast<int>(image.imagePoints.size()));
    }
    double k[9];
    initIntrinsics(board.data(), pixels.data(), counts.data(), n, width_, height_, k);
    const double fx = k[0], fy = k[4];

    Calibration c;
    c.type = camera_type_;
    c.brownEnabled = true;
    c.ebnerEnabled = false;
    c.width = static_cast<std::uint64_t>(std::max(0, width_));
    c.height = static_cast<std::uint64_t>(std::max(0, height_));
    if (fit_[3]) {
        c.f = fy;
        c.b1 = fx - fy;
    } else {
        c.f = (fx + fy) / 2;
    }
    // The image centre: the principal point before the fit.
    c.cx = 0;
    c.cy = 0;
    if (!std::isfinite(c.f) || !std::isfinite(c.b1) || !(c.f > 0)) return false;
    calibration_ = c;

    for (Image& image : images_) {
        initPose(image.boardPoints.data(),
                 image.imagePoints.data(),
                 static_cast<int>(image.imagePoints.size()),
                 calibration_,
                 image.rotation,
                 image.translation);
        image.inliers.assign(image.imagePoints.size(), 1);
    }

    for (int pass = 0; pass < 3; ++pass) {
        if (!optimize()) return false;
        if (pass == 2) break;
        for (Image& image : images_) {
            const matrix3x3<double> r =
                rotationFromVector({image.rotation[0], image.rotation[1], image.rotation[2]});
            const vector3<double> t(
                image.translation[0], image.translation[1], image.translation[2]);
            std::vector<double> e2(image.imagePoints.size(), 0.0);
            double sum = 0;
            int count = 0;
            for (std::size_t i = 0; i < image.imagePoints.size(); ++i) {
                if (!image.inliers[i]) continue;
                e2[i] = (calibration_.project(r * image.boardPoints[i] + t) - image.imagePoints[i])
                            .squaredNorm();
                sum += e2[i];
                ++count;
            }
            if (count == 0) continue;
            const double threshold = 9.0 * (sum / count);
            for (std::size_t i = 0; i < e2.size(); ++i)
                if (image.inliers[i] && e2[i] > threshold) image.inliers[i] = 0;
        }
    }
    return true;
}

bool LensCalib::optimize() {
    const int n = static_cast<int>(images_.size());
    if (n < 3) return false;
    int total_inliers = 0;
    std::size_t largest = 0;
    for (const Image& image : images_) {
        if (image.imagePoints.empty()) return false;
        int count = 0;
        for (char f : image.inliers) count += f ? 1 : 0;
        if (count <= 3) return false;
        total_inliers += count;
        largest = std::max(largest, image.imagePoints.size());
    }
    const int b = static_cast<int>(fitted_.size());
    const int dim = b + 6 * n;
    Calibration work = calibration_;
    std::vector<double> p(dim);
    for (int q = 0; q < b; ++q) p[q] = work.parameter(fitted_[q]);
    for (int k = 0; k < n; ++k)
        for (int a = 0; a < 3; ++a) {
            p[b + 6 * k + a] = images_[k].rotation[a];
            p[b + 6 * k + 3 + a] = images_[k].translation[a];
        }
    if (verbose_) std::cout << "lm opt: " << std::flush;

    std::vector<vector3<double>> board(largest);
    std::vector<vector2<double>> observed(largest), projected(largest);
    std::vector<double> j_int(2 * largest * b), j_pose(12 * largest);
    std::vector<double> normal(static_cast<std::size_t>(dim) * dim), g(dim), delta(dim);
    std::vector<double> w, v;
    double initial_error = 0, last_error = 0;
    for (int iteration = 0; iteration < 30; ++iteration) {
        std::fill(normal.begin(), normal.end(), 0.0);
        std::fill(g.begin(), g.end(), 0.0);
        double error = 0;
        for (int k = 0; k < n; ++k) {
            const Image& image = images_[k];
            int m = 0;
            for (std::size_t i = 0; i < image.imagePoints.size(); ++i)
                if (image.inliers[i]) {
                    board[m] = image.boardPoints[i];
                    observed[m] = image.imagePoints[i];
                    ++m;
                }
            const double* pose = &p[b + 6 * k];
            projectPoints(board.data(),
                          projected.data(),
                          m,
                          pose,
                          pose + 3,
                          work,
                          j_pose.data(),
                          j_int.data());
            const int base = b + 6 * k;
            for (int i = 0; i < m; ++i) {
                const double res[2] = {observed[i][0] - projected[i][0],
                                       observed[i][1] - projected[i][1]};
                error += res[0] * res[0] + res[1] * res[1];
                for (int row = 0; row < 2; ++row) {
                    const double* ji = &j_int[(2 * i + row) * b];
                    const double* jp = &j_pose[12 * i + 6 * row];
                    for (int a = 0; a < b; ++a) {
                        g[a] += ji[a] * res[row];
                        for (int c = 0; c < b; ++c) normal[a * dim + c] += ji[a] * ji[c];
                        for (int c = 0; c < 6; ++c) normal[a * dim + base + c] += ji[a] * jp[c];
                    }
                    for (int a = 0; a < 6; ++a) {
                        g[base + a] += jp[a] * res[row];
                        for (int c = 0; c < 6; ++c)
                            normal[(base + a) * dim + base + c] += jp[a] * jp[c];
                    }
                }
            }
        }
        last_error = error / total_inliers;
        if (iteration == 0) initial_error = last_error;
        if (verbose_) std::cout << "x" << std::flush;
        // Mirror the intrinsic rows into their columns; pose blocks couple only through them.
        for (int a = 0; a < b; ++a)
            for (int c = b; c < dim; ++c) normal[c * dim + a] = normal[a * dim + c];
        std::vector<double> decomposed = normal;
        symmetricSolve(decomposed, dim, g.data(), delta.data(), w, v);
        const double shorten = 1.0 - std::pow(0.6, iteration + 1);
        double step2 = 0, param2 = 0;
        for (int q = 0; q < dim; ++q) delta[q] *= shorten;
        for (int q = 0; q < std::min(4, dim); ++q) {
            step2 += delta[q] * delta[q];
            param2 += p[q] * p[q];
        }
        const double rho = std::sqrt(step2 / param2);
        for (int q = 0; q < dim; ++q) p[q] += delta[q];
        for (int q = 0; q < b; ++q) work.setParameter(fitted_[q], p[q]);
        if (rho < 1.1920928955078125e-7) break;
    }
    if (verbose_) std::cout << " " << initial_error << " -> " << last_error << std::endl;
    // A diverged fit must not be installed.
    if (!allFinite(p) || !std::isfinite(last_error)) return false;

    // Covariance: the intrinsic block of the pseudo-inverse of the last normal matrix.
    std::vector<double> pinv(static_cast<std::size_t>(dim) * dim), back(dim);
    svdBackSubstitute(dim,
                      dim,
                      w.data(),
                      v.data(),
                      dim,
                      v.data(),
                      dim,
                      nullptr,
                      0,
                      0,
                      pinv.data(),
                      dim,
                      back.data());
    parameter_indices_ = fitted_;
    covariance_.assign(static_cast<std::size_t>(b) * b, 0.0);
    for (int a = 0; a < b; ++a)
        for (int c = 0; c < b; ++c) covariance_[a * b + c] = pinv[a * dim + c];

    calibration_ = work;
    for (int k = 0; k < n; ++k)
        for (int a = 0; a < 3; ++a) {
            images_[k].rotation[a] = p[b + 6 * k + a];
            images_[k].translation[a] = p[b + 6 * k + 3 + a];
        }
    return true;
}

bool LensCalib::getCalibration(Calibration& out) const {
    out = calibration_;
    return true;
}

bool LensCalib::getParameters(Calibration::Covariance& out) const {
    out.params = parameter_indices_;
    out.coeffs = covariance_;
    return true;
}

bool LensCalib::getPose(int i, double rotation[3], double translation[3]) const {
    if (i < 0 || i >= static_cast<int>(images_.size())) return false;
    std::copy(images_[i].rotation, images_[i].rotation + 3, rotation);
    std::copy(images_[i].translation, images_[i].translation + 3, translation);
    return true;
}

bool LensCalib::getInliers(int i, std::vector<char>& inliers) const {
    if (i < 0 || i >= static_cast<int>(images_.size())) return false;
    inliers = images_[i].inliers;
    return true;
}

}  // namespace quarvel

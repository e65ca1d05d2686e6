#include "align/pair_alignment.h"

#include "align/camera_block.h"
#include "align/detail/pose_geometry.h"
#include "align/resection.h"
#include "core/five_point.h"
#include "core/triangulation.h"
#include "core/two_view_pose.h"

#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

using SFM::detail::unitOrZero;

matrix3x4<double> cameraOf(const matrix3x3<double>& R, const vector3<double>& c) {
    return SFM::detail::poseFromCentre(R, c);
}

bool validImage(const CameraBlock& block, std::uint64_t image) {
    return image < block.images.size() && block.images[image].sensorIndex < block.sensors.size();
}

// Pixels of the tie points images a and b share, in track order; false when either image is
// unknown or they share nothing.
bool sharedPixels(const CameraBlock& block,
                  std::uint64_t a,
                  std::uint64_t b,
                  std::vector<vector2<double>>& pa,
                  std::vector<vector2<double>>& pb) {
    if (!validImage(block, a) || !validImage(block, b)) return false;
    std::vector<const SFM::Obs*> oa;
    std::vector<const SFM::Obs*> ob;
    for (const SFM::Obs& o : block.obs) {
        if (o.image == a) oa.push_back(&o);
        if (o.image == b) ob.push_back(&o);
    }
    std::size_t k = 0;
    for (const SFM::Obs* x : oa) {
        while (k < ob.size() && ob[k]->track < x->track) ++k;
        if (k == ob.size()) break;
        if (ob[k]->track == x->track) {
            pa.push_back({x->x, x->y});
            pb.push_back({ob[k]->x, ob[k]->y});
        }
    }
    return !pa.empty();
}

}  // namespace

int estimateRelativePose(const std::vector<vector2<double>>& pixels_a,
                         const std::vector<vector2<double>>& pixels_b,
                         const Calibration& a,
                         const Calibration& b,
                         matrix3x3<double>& rotation,
                         vector3<double>& centre,
                         const AlignmentSettings& settings) {
    const std::size_t n = pixels_a.size();
    if (n == 0 || n != pixels_b.size()) return -1;
    std::vector<vector3<double>> rays_a(n);
    std::vector<vector3<double>> rays_b(n);
    for (std::size_t i = 0; i < n; ++i) {
        rays_a[i] = a.unproject(pixels_a[i]);
        rays_b[i] = b.unproject(pixels_b[i]);
    }
    const double tol_a = settings.reprojectionThreshold * a.inverseFocal();
    const double tol_b = settings.reprojectionThreshold * b.inverseFocal();
    std::vector<unsigned char> mask(n, 0);
    double e[9];
    const std::uint64_t found = essentialRansac(
        e, rays_a.data(), rays_b.data(), n, mask.data(), tol_a, tol_b, settings.ransacConfidence);
    const std::uint64_t needed = std::max<std::uint64_t>(8, settings.minPairInliers);
    if (found < needed) return -1;
    matrix3x4<double> p1;
    matrix3x4<double> p2;
    if (!poseFromEssential(e, p1, p2, rays_a.data(), rays_b.data(), n, mask.data())) return -1;
    matrix3x3<double> k;
    p2.decomposeProjection(k, rotation, centre);

    if (a.type <= 3 && b.type <= 3 && a.type >= 0 && b.type >= 0) {
        const matrix3x3<double> ka = a.cameraMatrix();
        const matrix3x3<double> kb = b.cameraMatrix();
        std::vector<vector2<double>> ideal_a(n);
        std::vector<vector2<double>> ideal_b(n);
        for (std::size_t i = 0; i < n; ++i) {
            const vector3<double> qa = ka * rays_a[i];
            const vector3<double> qb = kb * rays_b[i];
            ideal_a[i] = {qa[0], qa[1]};
            ideal_b[i] = {qb[0], qb[1]};
        }
        matrix3x4<double> pa;
        matrix3x4<double> identity = cameraOf(matrix3x3<double>::identityMatrix(), {});
        ka.times3x4(identity, &pa);
        matrix3x4<double> pose = cameraOf(rotation, centre);
        matrix3x4<double> pb;
        kb.times3x4(pose, &pb);
        refineTwoViewPose(pa, pb, ideal_a.data(), ideal_b.data(), n, mask.data(), 1e-6, 100);
        updateEpipolarInliers(
            pa, pb, ideal_a.data(), ideal_b.data(), n, mask.data(), settings.reprojectionThreshold);
        normalizeTwoViewPair(pa, pb);
        pb.decomposeProjection(k, rotation, centre);
        const auto count = static_cast<std::uint64_t>(std::count(mask.begin(), mask.end(), 1));
        if (count < needed) return -1;
    }

    const matrix3x4<double> cams[2] = {cameraOf(matrix3x3<double>::identityMatrix(), {}),
                                       cameraOf(rotation, centre)};
    const double limit = std::cos(settings.minTriangulationAngle);
    int score = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        const vector3<double> rays[2] = {rays_a[i], rays_b[i]};
        double h[4];
        triangulatePoint(h, cams, rays, 2);
        const vector3<double> X(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
        // A point at infinity meets at no angle: it does not count.
        if (!std::isfinite(X[0]) || !std::isfinite(X[1]) || !std::isfinite(X[2])) continue;
        const vector3<double> da = unitOrZero(X);
        const vector3<double> db = unitOrZero(X - centre);
        if (std::abs(da.dot(db)) < limit) ++score;
    }
    return score;
}

int estimateRelativeRotation(const std::vector<vector2<double>>& pixels_a,
                             const std::vector<vector2<double>>& pixels_b,
                             const Calibration& a,
                             const Calibration& b,
                             matrix3x3<double>& rotation,
                             const AlignmentSettings& settings) {
    const std::size_t n = pixels_a.size();
    if (n == 0 || n != pixels_b.size()) return -1;
    std::vector<vector3<double>> directions(n);
    for (std::size_t i = 0; i < n; ++i) directions[i] = a.unproject(pixels_a[i]);
    SFM::Sensor sensor;
    sensor.calibration = b;
    sensor.initialized = true;
    Calibration out;
    CameraBlock empty;
    const std::size_t inliers =
        resectCameraRotation(empty, sensor, directions, pixels_b, 1, settings, rotation, out);
    return inliers == 0 ? -1 : static_cast<int>(inliers);
}

int CameraBlock::alignPair(std::uint64_t a,
                           std::uint64_t b,
                           matrix3x3<double>& rotation,
                           vector3<double>& centre,
                           const AlignmentSettings& settings) const {
    std::vector<vector2<double>> pa;
    std::vector<vector2<double>> pb;
    if (!sharedPixels(*this, a, b, pa, pb)) return -1;
    return estimateRelativePose(pa,
                                pb,
                                sensors[images[a].sensorIndex].calibration,
                                sensors[images[b].sensorIndex].calibration,
                                rotation,
                                centre,
                                settings);
}

int CameraBlock::alignRotationPair(std::uint64_t a,
                                   std::uint64_t b,
                                   matrix3x3<double>& rotation,
                                   const AlignmentSettings& settings) const {
    std::vector<vector2<double>> pa;
    std::vector<vector2<double>> pb;
    if (!sharedPixels(*this, a, b, pa, pb)) return -1;
    return estimateRelativeRotation(pa,
                                    pb,
                                    sensors[images[a].sensorIndex].calibration,
                                    sensors[images[b].sensorIndex].calibration,
                                    rotation,
                                    settings);
}

}  // namespace quarvel

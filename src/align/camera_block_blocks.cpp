// Bringing separately aligned blocks together: the similarity between two blocks from their
// shared tie points, and the tie points of a block improved by the cameras just outside it.
#include "align/camera_block.h"
#include "align/pose_solvers.h"
#include "core/absolute_orientation.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace quarvel {
namespace {

vector3<double> mapped(const matrix4x4<double>& t, const vector3<double>& p) {
    double m[4];
    for (int r = 0; r < 4; ++r) m[r] = t(r, 0) * p[0] + t(r, 1) * p[1] + t(r, 2) * p[2] + t(r, 3);
    return vector3<double>(m[0] / m[3], m[1] / m[3], m[2] / m[3]);
}

double squaredDistance(const vector3<double>& a, const vector3<double>& b) {
    const vector3<double> d = a - b;
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

}  // namespace

std::size_t alignPointSets(const CameraBlock& /*block*/,
                           matrix4x4<double>& t,
                           const std::vector<SFM::Point>& sources,
                           const std::vector<SFM::Point>& targets,
                           const std::vector<double>& tolerances,
                           const AlignmentSettings& settings) {
    const std::size_t n = std::min({sources.size(), targets.size(), tolerances.size()});
    std::vector<vector3<double>> source;
    std::vector<vector3<double>> target;
    std::vector<double> tolerance;
    for (std::size_t i = 0; i < n; ++i) {
        if (!(sources[i].flags & SFM::kPointValid) || !(targets[i].flags & SFM::kPointValid))
            continue;
        source.push_back(sources[i].position);
        target.push_back(targets[i].position);
        tolerance.push_back(tolerances[i]);
    }
    const std::size_t m = source.size();
    if (m <= 2) {
        std::cout << "Not enough points to align" << std::endl;
        return 0;
    }
    std::cout << "Aligning groups by " << m << " points" << std::endl;
    std::vector<unsigned char> mask(m, 0);
    if (estimateSimilarityRansac(t,
                                 source.data(),
                                 target.data(),
                                 m,
                                 mask.data(),
                                 tolerance.data(),
                                 settings.ransacConfidence) == 0)
        return 0;
    for (int j = 0; j < 5; ++j) {
        if (!absoluteOrientation(t, source.data(), target.data(), m, mask.data(), true, nullptr))
            return 0;
        double e = 0;
        std::size_t l = 0;
        for (std::size_t i = 0; i < m; ++i) {
            if (!mask[i]) continue;
            e += squaredDistance(mapped(t, source[i]), target[i]);
            ++l;
        }
        if (l == 0) return 0;
        std::cout << "iteration " << j << ": " << l << " points, "
                  << std::sqrt(e / static_cast<double>(l)) << " error" << std::endl;
        for (std::size_t i = 0; i < m; ++i) {
            if (!mask[i]) continue;
            const double d = squaredDistance(mapped(t, source[i]), target[i]);
            // A NaN distance (a degenerate fit) fails the test and leaves the inliers.
            if (!(d <= tolerance[i] * tolerance[i])) mask[i] = 0;
        }
    }
    return static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
}

std::size_t CameraBlock::alignToBlock(const CameraBlock& other,
                                      matrix4x4<double>& t,
                                      const AlignmentSettings& settings) const {
    const auto id = [](const CameraBlock& b, const SFM::Point& p) -> std::uint64_t {
        return p.track < b.tracks.size() ? b.tracks[p.track].id : ~std::uint64_t(0);
    };
    std::vector<SFM::Point> sources;
    std::vector<SFM::Point> targets;
    std::vector<double> tolerances;
    std::size_t j = 0;
    for (const SFM::Point& p : points) {
        if (!(p.flags & SFM::kPointValid) || p.isDirection) continue;
        const std::uint64_t k = id(*this, p);
        while (j < other.points.size() && id(other, other.points[j]) < k) ++j;
        if (j == other.points.size()) break;
        const SFM::Point& q = other.points[j];
        if (id(other, q) != k || !(q.flags & SFM::kPointValid) || q.isDirection) continue;
        sources.push_back(q);
        targets.push_back(p);
        tolerances.push_back(settings.modelThreshold * p.pixelSize);
    }
    return alignPointSets(*this, t, sources, targets, tolerances, settings);
}

void CameraBlock::finitePointPositions(std::vector<vector3<double>>& out) const {
    out.clear();
    for (const SFM::Point& p : points)
        if ((p.flags & SFM::kPointValid) && !p.isDirection) out.push_back(p.position);
}

void CameraBlock::extendWithNeighbours(const std::shared_ptr<Chunk>& chunk,
                                       const CameraMatchCounts& counts,
                                       const AlignmentSettings& settings) {
    std::set<std::int64_t> all;
    std::set<std::int64_t> good;
    for (std::size_t i = 0; i < images.size(); ++i) {
        all.insert(images[i].key);
        if (usableImage(i)) good.insert(images[i].key);
    }
    std::set<std::uint32_t> neighbours;
    for (const auto& entry : counts) {
        if (entry.second == 0) continue;
        const std::int64_t a = entry.first.first;
        const std::int64_t b = entry.first.second;
        const bool in_a = all.count(a) != 0;
        const bool in_b = all.count(b) != 0;
        if (in_a == in_b) continue;
        const std::int64_t inside = in_a ? a : b;
        const std::int64_t outside = in_a ? b : a;
        if (good.count(inside)) neighbours.insert(static_cast<std::uint32_t>(outside));
    }
    const std::size_t na = antennas.size();
    const std::size_t ns = sensors.size();
    const std::size_t nt = stations.size();
    const std::size_t nc = cameras.size();
    const std::size_t ni = images.size();
    addChunkCameras(chunk, neighbours);
    loadMoreObservations(chunk, neighbours);
    initPointsFromTracks();
    addPoints(settings, settings.modelThreshold);
    if (addCamerasOnce(settings)) addPoints(settings, settings.modelThreshold);
    updatePointPixelSizes();
    images.resize(ni);
    cameras.resize(nc);
    sensors.resize(ns);
    stations.resize(nt);
    antennas.resize(na);
}

}  // namespace quarvel

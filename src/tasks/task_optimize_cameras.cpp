#include "tasks/task_optimize_cameras.h"

#include "align/camera_block.h"
#include "core/absolute_orientation.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "document/chunk.h"
#include "document/meta_data.h"
#include "document/sensor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

constexpr uint32_t kAlignedCameras = 2;
constexpr int kTermCount = 13;
const char* const kTermNames[kTermCount] = {
    "f", "cx", "cy", "b1", "b2", "k1", "k2", "k3", "k4", "p1", "p2", "p3", "p4"};

double termOf(const Calibration& k, int i) {
    const double terms[kTermCount] = {k.f,
                                      k.cx,
                                      k.cy,
                                      k.b1,
                                      k.b2,
                                      k.brown.k1,
                                      k.brown.k2,
                                      k.brown.k3,
                                      k.brown.k4,
                                      k.brown.p1,
                                      k.brown.p2,
                                      k.brown.p3,
                                      k.brown.p4};
    return terms[i];
}

bool finiteCalibration(const Calibration& k) {
    for (int i = 0; i < kTermCount; ++i)
        if (!std::isfinite(termOf(k, i))) return false;
    return std::isfinite(k.brown.s1) && std::isfinite(k.brown.s2);
}

// The terms whose adjusted value has left the initial one; a NaN counts as moved.
uint32_t movedTerms(const Sensor& sensor) {
    const int type = sensor.sensorType();
    if (type != kCameraFrame && type != kCameraFisheye) return 0;
    const Calibration now = sensor.calibration();
    const Calibration start = sensor.initialCalibration();
    uint32_t mask = 0;
    for (int i = 0; i < kTermCount; ++i)
        if (!(termOf(now, i) == termOf(start, i))) mask |= 1u << i;
    return mask;
}

vector3<double> mapPoint(const matrix4x4<double>& m, const vector3<double>& p) {
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2] + m(i, 3);
    return vector3<double>(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

// The similarity carrying the tie points before onto the same points after, fitted again twice
// or three times without the pairs beyond the median residual; the identity when no fit holds.
matrix4x4<double> pointMotion(const std::vector<vector3<double>>& before,
                              const std::vector<vector3<double>>& after) {
    const std::size_t n = before.size();
    std::vector<unsigned char> used(n, 1);
    matrix4x4<double> m;
    if (!absoluteOrientation(m, before.data(), after.data(), n, used.data(), true, nullptr))
        return matrix4x4<double>::identityMatrix();
    std::vector<double> residuals;
    for (int pass = 0; pass < 3; ++pass) {
        residuals.clear();
        for (std::size_t i = 0; i < n; ++i) {
            if (!used[i]) continue;
            const vector3<double> d = mapPoint(m, before[i]) - after[i];
            residuals.push_back(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        }
        if (residuals.empty()) break;
        std::vector<double> sorted = residuals;
        const std::size_t k = sorted.size() / 2;
        std::nth_element(
            sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k), sorted.end());
        const double median = sorted[k];
        std::size_t r = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!used[i]) continue;
            if (residuals[r++] > median) used[i] = 0;
        }
        matrix4x4<double> next;
        if (!absoluteOrientation(next, before.data(), after.data(), n, used.data(), true, nullptr))
            break;
        m = next;
    }
    return m;
}

// Moves the region's centre by the similarity, scales its size and turns its axes.
void transformRegion(oriented_bbox3<double>& region, const matrix4x4<double>& m) {
    double sum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += m(r, c) * m(r, c);
    const double scale = std::sqrt(sum / 3);
    if (!(scale > 0) || !std::isfinite(scale)) return;
    matrix3x3<double> rotation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation(r, c) = m(r, c) / scale;
    region.center = mapPoint(m, region.center);
    region.size = region.size * scale;
    region.rotation = rotation * region.rotation;
}

}  // namespace

bool TaskOptimizeCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && chunk->cameraCount(kAlignedCameras) != 0;
}

void TaskOptimizeCameras::runChunk(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress) {
    if (!chunk) throw null_chunk();
    // A calibration that is not a number cannot be adjusted; refuse before anything is removed.
    for (const std::shared_ptr<Sensor>& sensor : chunk->sensors(0))
        if (sensor && !finiteCalibration(sensor->calibration()))
            throw std::runtime_error("Invalid calibration");

    // One aligned camera observes no tie point twice: the adjustment would drop the camera and
    // every point instead of re-adjusting them.
    if (chunk->cameraCount(kAlignedCameras) < 2)
        throw std::runtime_error("Not enough aligned cameras");

    if (chunk->hasDepthMaps()) chunk->removeDepthMaps();
    if (chunk->hasDenseCloud()) chunk->removeDenseCloud();
    if (chunk->hasModel()) chunk->removeModel();

    const uint32_t mask = fitMask();
    const int loss = (lossFunction >= 0 && lossFunction <= 2) ? lossFunction : 0;
    progress.status("Optimizing camera locations...");
    const auto start = std::chrono::steady_clock::now();

    CameraBlock block;
    block.loadChunk(chunk, chunk->cameraKeys(0));
    block.loadTiePoints(chunk);
    block.removeWeakCameras(true);
    std::vector<vector3<double>> before;
    block.finitePointPositions(before);
    block.updateReferenceTransform();

    if (!adaptive_fitting) {
        for (SFM::Sensor& s : block.sensors) s.fitFlags = mask;
        block.optimize(
            maxIterations, loss, false, detailedLog, progress, convergenceThreshold, lossScale);
    } else {
        std::vector<uint32_t> previous;
        for (SFM::Sensor& s : block.sensors) {
            const std::shared_ptr<Sensor> sensor = chunk->sensor(static_cast<int>(s.key));
            s.fitFlags = sensor ? movedTerms(*sensor) : 0;
            previous.push_back(s.fitFlags);
        }
        for (int run = 0; run < 5; ++run) {
            block.optimize(
                maxIterations, loss, true, detailedLog, progress, convergenceThreshold, lossScale);
            bool changed = false;
            for (std::size_t i = 0; i < block.sensors.size() && i < previous.size(); ++i) {
                if (block.sensors[i].fitFlags != previous[i]) changed = true;
                previous[i] = block.sensors[i].fitFlags;
            }
            if (!changed) break;
        }
    }
    block.estimateCovariance();
    std::vector<vector3<double>> after;
    block.finitePointPositions(after);
    block.applyToChunk(chunk);
    block.applyChunkTransform(chunk);
    block.applyPointsToChunk(chunk);

    oriented_bbox3<double> region = chunk->region();
    if (region.size[0] != 0 || region.size[1] != 0 || region.size[2] != 0) {
        if (before.size() != after.size()) throw std::runtime_error("Point count mismatch");
        transformRegion(region, pointMotion(before, after));
        chunk->setRegion(region);
    }

    const double seconds = std::max(
        0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    MetaData meta;
    if (chunk->meta()) meta = *chunk->meta();
    meta.setValue("optimize/adaptive_fitting", formatBool(adaptive_fitting));
    meta.setValue("optimize/duration", formatDouble(seconds));
    std::string names;
    for (int i = 0; i < kTermCount; ++i) {
        if (!(mask & (1u << i))) continue;
        if (!names.empty()) names += ' ';
        names += kTermNames[i];
    }
    if (!names.empty()) meta.setValue("optimize/fit_flags", names);
    chunk->setMeta(std::make_shared<MetaData>(meta));
}

}  // namespace quarvel

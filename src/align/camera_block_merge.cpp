// Joining separately aligned blocks into one and aligning the result.
#include "align/camera_block.h"
#include "core/rotation.h"

#include <cmath>
#include <map>

namespace quarvel {
namespace {

constexpr int kTerms = 13;

// The calibration terms that are averaged when copies of one sensor are merged.
double* term(Calibration& k, int i) {
    double* const list[kTerms] = {&k.f,
                                  &k.cx,
                                  &k.cy,
                                  &k.b1,
                                  &k.b2,
                                  &k.brown.k1,
                                  &k.brown.k2,
                                  &k.brown.k3,
                                  &k.brown.k4,
                                  &k.brown.p1,
                                  &k.brown.p2,
                                  &k.brown.p3,
                                  &k.brown.p4};
    return list[i];
}

}  // namespace

void CameraBlock::appendBlock(const CameraBlock& block, const matrix4x4<double>& t) {
    const std::size_t ni = images.size();
    const std::size_t nc = cameras.size();
    const std::size_t ns = sensors.size();
    const std::size_t nt = stations.size();
    const std::size_t na = antennas.size();
    images.insert(images.end(), block.images.begin(), block.images.end());
    sensors.insert(sensors.end(), block.sensors.begin(), block.sensors.end());
    cameras.insert(cameras.end(), block.cameras.begin(), block.cameras.end());
    stations.insert(stations.end(), block.stations.begin(), block.stations.end());
    antennas.insert(antennas.end(), block.antennas.begin(), block.antennas.end());

    double sum = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += t(r, c) * t(r, c);
    const double scale = std::sqrt(sum / 3);
    matrix4x4<double> inverse;
    t.inverse(inverse);
    const matrix3x3<double> n = inverse.rotation();

    for (std::size_t i = ns; i < sensors.size(); ++i)
        if (sensors[i].initialized) sensors[i].planeLocation *= scale;
    for (std::size_t i = nt; i < stations.size(); ++i) {
        SFM::Station& s = stations[i];
        if (!s.positioned) continue;
        const vector3<double>& x = s.center;
        double m[4];
        for (int r = 0; r < 4; ++r)
            m[r] = t(r, 0) * x[0] + t(r, 1) * x[1] + t(r, 2) * x[2] + t(r, 3);
        // A transform that sends the centre to infinity leaves it where it was.
        if (m[3] != 0) s.center = vector3<double>(m[0] / m[3], m[1] / m[3], m[2] / m[3]);
    }
    for (std::size_t i = nc; i < cameras.size(); ++i) {
        SFM::Camera& c = cameras[i];
        c.stationIndex += nt;
        c.antennaIndex += na;
        if (c.aligned) c.rotation = c.rotation * n;
    }
    for (std::size_t i = ni; i < images.size(); ++i) {
        images[i].cameraIndex += nc;
        images[i].sensorIndex += ns;
    }
}

void CameraBlock::mergeSensors() {
    std::vector<std::uint64_t> photos(sensors.size(), 0);
    for (const SFM::Image& image : images)
        if (image.sensorIndex < sensors.size()) ++photos[image.sensorIndex];

    std::map<std::uint32_t, std::size_t> index;
    std::vector<SFM::Sensor> merged;
    std::vector<double> weight;
    std::vector<vector3<double>> rotation_sum;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const SFM::Sensor& s = sensors[i];
        if (photos[i] == 0 || !s.initialized) continue;
        const double w = static_cast<double>(photos[i]);
        const vector3<double> rv = rotationVectorFromMatrix(s.planeRotation) * w;
        auto it = index.find(s.key);
        if (it == index.end()) {
            index.emplace(s.key, merged.size());
            SFM::Sensor copy = s;
            for (int k = 0; k < kTerms; ++k) *term(copy.calibration, k) *= w;
            copy.planeLocation *= w;
            merged.push_back(copy);
            weight.push_back(w);
            rotation_sum.push_back(rv);
        } else {
            SFM::Sensor& m = merged[it->second];
            SFM::Sensor source = s;
            for (int k = 0; k < kTerms; ++k)
                *term(m.calibration, k) += w * *term(source.calibration, k);
            m.planeLocation += s.planeLocation * w;
            m.fitFlags |= s.fitFlags;
            rotation_sum[it->second] += rv;
            weight[it->second] += w;
        }
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        const double w = weight[i];  // at least one photo, so never 0
        for (int k = 0; k < kTerms; ++k) *term(merged[i].calibration, k) /= w;
        merged[i].planeLocation = merged[i].planeLocation * (1.0 / w);
        merged[i].planeRotation = rotationFromVector(rotation_sum[i] * (1.0 / w));
    }
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        const SFM::Sensor& s = sensors[i];
        if (photos[i] == 0 || s.initialized) continue;
        if (index.count(s.key)) continue;
        index.emplace(s.key, merged.size());
        merged.push_back(s);
    }
    for (SFM::Image& image : images) {
        if (image.sensorIndex >= sensors.size()) continue;
        image.sensorIndex = index.at(sensors[image.sensorIndex].key);
    }
    for (const SFM::Sensor& s : sensors) printCalibration(s.calibration);
    sensors = std::move(merged);
}

std::pair<bool, double> CameraBlock::alignMerged(const AlignmentSettings& settings,
                                                 SFM::Progress* progress) {
    invalidateAllPoints();
    updateReferenceTransform();
    addPoints(settings, settings.modelThreshold);
    {
        SFM::ProgressAdaptor adaptor(progress, 0, 80);
        optimizeAndFilter(20, false, settings, &adaptor, settings.modelThreshold);
    }
    mergeAntennas();
    mergeSensors();
    removeWeakCameras(settings.verbose);
    {
        SFM::ProgressAdaptor adaptor(progress, 80, 100);
        optimize(20, 0, settings.adaptiveFitting, true, false, 1e-6, 1.0, &adaptor);
    }
    removeWeakPoints(settings.minPointObservations);
    removeWeakCameras(settings.verbose);
    const double error = rmsReprojectionError();
    // With every tie point filtered out the error says nothing; such a merge has failed.
    bool any_point = false;
    for (const SFM::Point& p : points)
        if (p.flags & SFM::kPointValid) {
            any_point = true;
            break;
        }
    return {any_point && error > -0.01 && error < settings.modelThreshold, error};
}

}  // namespace quarvel

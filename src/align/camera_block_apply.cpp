// Writing an aligned block back into its chunk.
#include "align/camera_block.h"
#include "align/timer.h"
#include "core/exceptions.h"
#include "core/text_format.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/meta_data.h"
#include "document/pointcloud/antenna_pose.h"
#include "document/pointcloud/point_cloud.h"
#include "document/sensor.h"

#include <algorithm>
#include <cstdio>

namespace quarvel {

void CameraBlock::applyToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) throw null_chunk();
    for (const SFM::Antenna& a : antennas) {
        const std::shared_ptr<Sensor> sensor = chunk->sensor(static_cast<int>(a.sensorKey));
        if (!sensor) continue;
        matrix4x4<double> pose = matrix4x4<double>::identityMatrix();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) pose(r, c) = a.rotation(r, c);
            pose(r, 3) = a.location[r];
        }
        Sensor::Antenna record = sensor->antenna();
        setAntennaPose(record, pose);
        sensor->setAntenna(record);
    }
    for (const SFM::Sensor& s : sensors) {
        const std::shared_ptr<Sensor> sensor = chunk->sensor(static_cast<int>(s.key));
        if (!sensor) continue;
        if (s.initialized) {
            if (!sensor->fixedCalibration()) {
                sensor->setCalibration(s.calibration);
                if (!s.covariance.empty()) {
                    Calibration::Covariance covariance;
                    covariance.params = s.covarianceParams;
                    covariance.coeffs = s.covariance;
                    sensor->setCovariance(covariance);
                }
            }
            sensor->setPlaneRotation(s.planeRotation.transposedCopy());
            sensor->setPlaneLocation(s.planeLocation);
        } else {
            sensor->resetCalibration();
            sensor->resetCovariance();
            sensor->resetPlaneRotation();
        }
    }
    for (const SFM::Camera& c : cameras) {
        const std::shared_ptr<CameraBase> camera = chunk->camera(c.key);
        if (!camera) continue;
        if (c.aligned && c.stationIndex < stations.size()) {
            const vector3<double>& center = stations[c.stationIndex].center;
            matrix4x4<double> t = matrix4x4<double>::identityMatrix();
            for (int r = 0; r < 3; ++r) {
                for (int k = 0; k < 3; ++k) t(r, k) = c.rotation(k, r);
                t(r, 3) = center[r];
            }
            camera->setTransform(t);
        } else {
            camera->resetTransform();
        }
    }
    for (const SFM::Image& image : images) {
        const std::shared_ptr<CameraBase> camera = chunk->camera(image.key);
        if (!camera) continue;
        if (image.rollingShutter.isZero())
            camera->resetRollingShutter();
        else
            camera->setRollingShutter(image.rollingShutter);
    }
    applyChunkTransform(chunk);
    std::shared_ptr<MetaData> meta = std::make_shared<MetaData>();
    if (const std::shared_ptr<MetaData> old = chunk->meta()) *meta = *old;
    meta->removeGroup("optimize");
    meta->setValue("optimize/sigma0", formatDouble(sigma0));
    chunk->setMeta(meta);
}

void CameraBlock::applyChunkTransform(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) throw null_chunk();
    ChunkTransform t = chunk->transform();
    if (hasChunkTranslation) t.setTranslation(chunkTranslation);
    t.translation_locked = hasChunkTranslation;
    if (hasChunkRotation) t.setRotation(chunkRotation);
    t.rotation_locked = hasChunkRotation;
    if (hasChunkScale) t.setScale(chunkScale);
    t.scale_locked = hasChunkScale;
    chunk->setTransform(t);
}

void CameraBlock::applyPointsToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) throw null_chunk();
    Timer timer;
    timer.start();
    std::uint64_t offset = 0;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame) continue;
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) continue;
        const std::uint64_t n = cloud->trackCount();
        const std::uint64_t end = offset + n;
        // The tracks of this frame that the block holds: their points are the block's to write.
        // Tracks outside the block (photos it did not load) keep the chunk's points.
        const auto first = std::lower_bound(
            tracks.begin(), tracks.end(), offset, [](const SFM::Track& t, std::uint64_t id) {
                return t.id < id;
            });
        const auto last =
            std::lower_bound(first, tracks.end(), end, [](const SFM::Track& t, std::uint64_t id) {
                return t.id < id;
            });
        auto held = [&](std::uint64_t local) {
            const auto it = std::lower_bound(
                first, last, offset + local, [](const SFM::Track& t, std::uint64_t id) {
                    return t.id < id;
                });
            return it != last && it->id == offset + local;
        };

        auto points_out = std::make_shared<PointCloud::Points>();
        if (const std::shared_ptr<PointCloud::Points> stored = cloud->points())
            for (const PointCloud::Point& p : stored->data)
                if (p.track < n && !held(p.track)) points_out->data.push_back(p);
        for (const SFM::Point& p : points) {
            if (!(p.flags & SFM::kPointValid) || p.track >= tracks.size()) continue;
            const std::uint64_t g = tracks[p.track].id;
            if (g < offset || g >= end) continue;
            PointCloud::Point q;
            q.x = static_cast<float>(p.position[0]);
            q.y = static_cast<float>(p.position[1]);
            q.z = static_cast<float>(p.position[2]);
            q.w = p.isDirection ? 0.0f : 1.0f;
            q.flags = 1;
            q.track = static_cast<std::uint32_t>(g - offset);
            points_out->data.push_back(q);
        }
        PointCloud::sortPoints(points_out->data);
        cloud->setPoints(points_out);
        cloud->updateValidPointCount();
        cloud->notifyModified(0);
        offset = end;
    }
    std::printf("coordinates applied in %g sec\n", timer.elapsed());
    std::fflush(stdout);
}

}  // namespace quarvel

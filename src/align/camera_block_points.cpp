// Loading the tie-point observations of a block's photos and the chunk's existing tie points.
#include "align/alignment_entry.h"
#include "align/camera_block.h"
#include "align/timer.h"
#include "core/exceptions.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace quarvel {
namespace {

// Each frame's tie-point cloud with the global id of its first track.
struct FrameTracks {
    std::shared_ptr<PointCloud> cloud;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
};

std::vector<FrameTracks> frameTracks(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) throw null_chunk();
    std::vector<FrameTracks> list;
    std::uint64_t offset = 0;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame) continue;
        std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) continue;
        const std::uint64_t n = cloud->trackCount();
        // Global ids are 32-bit; more tracks than that cannot be numbered.
        if (n > std::numeric_limits<std::uint32_t>::max() - offset)
            throw std::runtime_error("Too many tracks");
        list.push_back({cloud, offset, n});
        offset += n;
    }
    return list;
}

bool finiteFloat(float v) {
    return std::isfinite(v);
}

// Loads, in parallel over the given images, their observations in one cloud into batch, with
// global track ids and block image indices.
void loadBatch(const CameraBlock& block,
               const FrameTracks& frame,
               const std::vector<std::uint64_t>& images,
               std::vector<SFM::Obs>& batch) {
    StoredException failure;
    const auto count = static_cast<std::int64_t>(images.size());
#pragma omp parallel
    {
        std::vector<SFM::Obs> mine;
#pragma omp for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < count; ++i) {
            if (failure.hasException()) continue;
            try {
                const std::uint64_t image = images[static_cast<std::size_t>(i)];
                loadCameraObservations(
                    block, *frame.cloud, static_cast<std::uint32_t>(block.images[image].key), mine);
                for (SFM::Obs& o : mine) {
                    o.track += static_cast<std::uint32_t>(frame.offset);
                    o.image = static_cast<std::uint32_t>(image);
                }
#pragma omp critical(camera_block_load_batch)
                batch.insert(batch.end(), mine.begin(), mine.end());
            } catch (const std::exception& e) {
                failure.store(e);
            } catch (...) {
                failure.storeUnknown();
            }
        }
    }
    failure.rethrow();
}

std::vector<std::uint64_t> allImages(const CameraBlock& block) {
    if (block.images.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Too many images");
    std::vector<std::uint64_t> list(block.images.size());
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = i;
    return list;
}

}  // namespace

void loadCameraObservations(const CameraBlock& /*block*/,
                            const PointCloud& cloud,
                            std::uint32_t camera_key,
                            std::vector<SFM::Obs>& out) {
    out.clear();
    if (!cloud.hasProjections(camera_key)) return;
    const std::shared_ptr<PointCloud::Projections> projections =
        cloud.projectionsByKey(camera_key, false);
    const std::shared_ptr<Frame> frame = cloud.frame();
    if (!frame) throw null_frame();
    const std::shared_ptr<Camera> camera = frame->camera(static_cast<int>(camera_key));
    if (!camera) throw null_camera();
    if (!projections) return;
    const matrix3x3<double> k = camera->cameraTransform().imageTransform();
    matrix3x3<double> inv;
    k.inverse(inv);
    const double sum = inv(0, 0) * inv(0, 0) + inv(0, 1) * inv(0, 1) + inv(1, 0) * inv(1, 0) +
                       inv(1, 1) * inv(1, 1);
    const double s = sum > 0 ? std::sqrt(sum / 2) : 0;
    const std::uint64_t track_count = cloud.trackCount();
    out.reserve(projections->data.size());
    for (const PointCloud::Projection& p : projections->data) {
        // A damaged or compacted-away record names no track of this cloud.
        if (p.track < 0 || static_cast<std::uint64_t>(p.track) >= track_count) continue;
        const vector3<double> q = inv * vector3<double>(p.x, p.y, 1);
        if (q[2] == 0) continue;
        SFM::Obs o;
        o.image = 0;
        o.track = static_cast<std::uint32_t>(p.track);
        o.x = static_cast<float>(q[0] / q[2]);
        o.y = static_cast<float>(q[1] / q[2]);
        o.size = static_cast<float>(p.size * s);
        if (!finiteFloat(o.x) || !finiteFloat(o.y) || !finiteFloat(o.size)) continue;
        out.push_back(o);
    }
}

void CameraBlock::loadObservations(const std::shared_ptr<Chunk>& chunk) {
    const std::vector<FrameTracks> frames = frameTracks(chunk);
    const std::vector<std::uint64_t> images = allImages(*this);
    tracks.clear();
    ofs.assign(1, 0);
    obs.clear();
    fre.clear();
    points.clear();
    for (const FrameTracks& frame : frames) {
        std::vector<SFM::Obs> batch;
        loadBatch(*this, frame, images, batch);
        addTracks(batch);
    }
}

void CameraBlock::loadTiePoints(const std::shared_ptr<Chunk>& chunk) {
    loadObservations(chunk);
    initPointsFromTracks();
    // Points are ascending by global track id; a search per stored point also copes with a
    // cloud whose points are not sorted by track.
    auto global = [this](const SFM::Point& p) -> std::uint64_t {
        return p.track < tracks.size() ? tracks[p.track].id : ~std::uint64_t(0);
    };
    for (const FrameTracks& frame : frameTracks(chunk)) {
        const std::shared_ptr<PointCloud::Points> stored = frame.cloud->points();
        if (!stored) continue;
        for (const PointCloud::Point& p : stored->data) {
            if (!(p.flags & 1u)) continue;
            if (static_cast<std::uint64_t>(p.track) >= frame.count) continue;
            const std::uint64_t g = p.track + frame.offset;
            const auto it = std::lower_bound(
                points.begin(), points.end(), g, [&](const SFM::Point& a, std::uint64_t id) {
                    return global(a) < id;
                });
            if (it == points.end() || global(*it) != g) continue;
            if (!finiteFloat(p.x) || !finiteFloat(p.y) || !finiteFloat(p.z)) continue;
            it->position = vector3<double>(p.x, p.y, p.z);
            it->flags |= SFM::kPointValid;
            it->isDirection = p.w == 0;
        }
    }
}

void CameraBlock::loadMoreObservations(const std::shared_ptr<Chunk>& chunk,
                                       const std::set<std::uint32_t>& keys) {
    const std::vector<FrameTracks> frames = frameTracks(chunk);
    std::vector<SFM::Obs> kept_obs = std::move(obs);
    std::vector<SFM::Obs> kept_fre = std::move(fre);
    obs.clear();
    fre.clear();
    for (SFM::Obs& o : kept_obs) {
        if (o.track >= tracks.size()) throw memory_error("Out of range track index");
        o.track = tracks[o.track].id;
    }
    // Points keep their global ids so that they can follow the renumbered tracks.
    std::vector<std::uint32_t> point_ids(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].track >= tracks.size()) throw memory_error("Out of range track index");
        point_ids[i] = tracks[points[i].track].id;
    }
    tracks.clear();
    ofs.assign(1, 0);

    std::vector<std::uint64_t> images;
    for (std::size_t i = 0; i < this->images.size(); ++i)
        if (keys.count(static_cast<std::uint32_t>(this->images[i].key))) images.push_back(i);

    std::size_t next_obs = 0;
    std::size_t next_fre = 0;
    for (const FrameTracks& frame : frames) {
        const std::uint64_t end = frame.offset + frame.count;
        std::vector<SFM::Obs> batch;
        while (next_obs < kept_obs.size() && kept_obs[next_obs].track < end)
            batch.push_back(kept_obs[next_obs++]);
        while (next_fre < kept_fre.size() && kept_fre[next_fre].track < end)
            batch.push_back(kept_fre[next_fre++]);
        Timer timer;
        timer.start();
        loadBatch(*this, frame, images, batch);
        std::printf("loaded projections in %g sec\n", timer.elapsed());
        std::fflush(stdout);
        timer.reset();
        timer.start();
        addTracks(batch);
        std::printf("tracks initialized in %g sec\n", timer.elapsed());
        std::fflush(stdout);
    }
    // Tracks only gain observations, so every point's track is still there; a point whose track
    // vanished all the same is dropped rather than left naming another track.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto it = std::lower_bound(
            tracks.begin(), tracks.end(), point_ids[i], [](const SFM::Track& t, std::uint32_t id) {
                return t.id < id;
            });
        if (it == tracks.end() || it->id != point_ids[i]) continue;
        points[kept] = points[i];
        points[kept].track = static_cast<std::uint32_t>(it - tracks.begin());
        ++kept;
    }
    points.resize(kept);
}

}  // namespace quarvel

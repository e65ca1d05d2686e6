// Aligning chunks to a reference chunk through points they share by label.
#include "tasks/chunk_aligner.h"

#include "align/alignment_settings.h"
#include "align/camera_block.h"
#include "align/photo_matching.h"
#include "align/sfm_assembler.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/pointcloud/point_cloud.h"
#include "document/raster/masks.h"
#include "document/sensor.h"

#include <cmath>
#include <string>
#include <utility>

namespace quarvel {
namespace {

vector3<double> mapped(const matrix4x4<double>& m, const vector3<double>& p) {
    double r[4];
    for (int i = 0; i < 4; ++i) r[i] = m(i, 0) * p[0] + m(i, 1) * p[1] + m(i, 2) * p[2] + m(i, 3);
    return vector3<double>(r[0] / r[3], r[1] / r[3], r[2] / r[3]);
}

// Ids in order of first occurrence.
template <class Key>
std::size_t idOf(std::map<Key, std::size_t>& table, const Key& key) {
    return table.emplace(key, table.size()).first->second;
}

using MarkerKey = std::pair<std::string, std::uint64_t>;

// The chunk's ordinary markers with a position, frame by frame, with their keys.
template <class Visit>
void forEachMarker(const Chunk& chunk, Visit visit) {
    const std::uint64_t frames = chunk.frameCount();
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::shared_ptr<Frame> frame = chunk.frameAt(f);
        if (!frame) continue;
        for (const std::shared_ptr<Marker>& marker : frame->markers(1)) {
            if (!marker || !marker->hasPosition(false)) continue;
            const std::shared_ptr<MarkerBase> base = marker->base();
            visit(MarkerKey(base ? base->label() : std::string(), f), *marker);
        }
    }
}

}  // namespace

bool ChunkAligner::transform(std::uint32_t chunk_key, matrix4x4<double>& out) const {
    const auto it = transforms.find(chunk_key);
    if (it == transforms.end()) return false;
    out = it->second;
    return true;
}

std::size_t ChunkAligner::referenceIndex(const Chunks& chunks) const {
    std::size_t index = 0;
    if (!reference) return 0;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i] == reference) index = i;
    return index;
}

void ChunkAligner::alignByMarkers(const Chunks& chunks, const ProgressCallback& /*progress*/) {
    std::map<MarkerKey, std::size_t> table;
    for (const auto& chunk : chunks)
        if (chunk)
            forEachMarker(*chunk, [&](const MarkerKey& key, const Marker&) { idOf(table, key); });
    SFMAssembler assembler(chunks.size(), table.size());
    assembler.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) continue;
        const matrix4x4<double> m = chunks[i]->transform().matrix();
        forEachMarker(*chunks[i], [&](const MarkerKey& key, const Marker& marker) {
            const vector4<double> x = marker.position(false);
            vector3<double> p(x[0], x[1], x[2]);
            // A position at infinity is a direction: used as it stands.
            if (x[3] != 0) p = p * (1.0 / x[3]);
            assembler.parts[i].points.emplace_back(table.at(key), mapped(m, p));
        });
    }
    if (chunks.empty()) return;
    assembler.assemble(referenceIndex(chunks));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i] || !assembler.parts[i].aligned) continue;
        transforms[static_cast<std::uint32_t>(chunks[i]->key())] =
            assembler.parts[i].transform * chunks[i]->transform().matrix();
    }
}

void ChunkAligner::alignByCameras(const Chunks& chunks, const ProgressCallback& /*progress*/) {
    std::map<std::string, std::size_t> table;
    for (const auto& chunk : chunks) {
        if (!chunk) continue;
        for (const auto& camera : chunk->cameras(0))
            if (camera) idOf(table, camera->label());
    }
    SFMAssembler assembler(chunks.size(), table.size());
    assembler.fitScale = fitScale;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) continue;
        const matrix4x4<double> m = chunks[i]->transform().matrix();
        for (const auto& camera : chunks[i]->cameras(0)) {
            if (!camera || !camera->isAligned() || !camera->enabled()) continue;
            assembler.parts[i].points.emplace_back(table.at(camera->label()),
                                                   mapped(m, camera->center()));
        }
    }
    if (chunks.empty()) return;
    assembler.assemble(referenceIndex(chunks));
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i] || !assembler.parts[i].aligned) continue;
        transforms[static_cast<std::uint32_t>(chunks[i]->key())] =
            assembler.parts[i].transform * chunks[i]->transform().matrix();
    }
}

std::shared_ptr<Chunk> ChunkAligner::buildMergedChunk(const Chunks& chunks,
                                                      std::vector<std::set<std::uint32_t>>& keys) {
    keys.assign(chunks.size(), {});
    std::shared_ptr<Chunk> merged = Chunk::create();
    std::uint64_t frames = 0;
    for (const auto& chunk : chunks)
        if (chunk) frames = std::max<std::uint64_t>(frames, chunk->frameCount());
    while (merged->frameCount() < frames) merged->addFrame();

    std::map<const Sensor*, std::shared_ptr<Sensor>> sensors;
    std::map<const CameraBase*, std::shared_ptr<CameraBase>> cameras;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (!chunks[i]) continue;
        for (const auto& sensor : chunks[i]->sensors(0))
            if (sensor) sensors[sensor.get()] = merged->addSensor(sensor);
        for (const auto& camera : chunks[i]->cameras(0)) {
            if (!camera) continue;
            std::shared_ptr<CameraBase> copy = merged->addCamera(camera);
            const std::shared_ptr<Sensor> sensor = camera->sensor();
            const auto it = sensor ? sensors.find(sensor.get()) : sensors.end();
            copy->setSensor(it != sensors.end() ? it->second : nullptr);
            cameras[camera.get()] = copy;
            keys[i].insert(static_cast<std::uint32_t>(copy->key()));
        }
    }
    for (const auto& chunk : chunks) {
        if (!chunk) continue;
        const std::uint64_t count = chunk->frameCount();
        for (std::uint64_t f = 0; f < count; ++f) {
            const std::shared_ptr<Frame> source = chunk->frameAt(f);
            const std::shared_ptr<Frame> target = merged->frameAt(f);
            if (!source || !target) continue;
            for (const auto& camera : source->cameras(0)) {
                if (!camera || !camera->base()) continue;
                const auto it = cameras.find(camera->base().get());
                if (it == cameras.end()) continue;
                const std::shared_ptr<Camera> copy = target->camera(it->second->key());
                if (!copy) continue;
                if (const auto photo = camera->photo()) copy->setPhoto(photo->clone());
                if (const auto mask = camera->mask()) copy->setMask(std::make_shared<Mask>(*mask));
            }
        }
    }
    return merged;
}

void ChunkAligner::alignByPoints(const Chunks& chunks, const ProgressCallback& progress) {
    std::vector<std::set<std::uint32_t>> keys;
    std::shared_ptr<Chunk> working = buildMergedChunk(chunks, keys);
    if (!working) throw null_chunk();
    const std::set<std::uint32_t> aligned = working->cameraKeys(2);
    CameraKeyPairs pairs;
    for (std::size_t a = 0; a < keys.size(); ++a)
        for (std::size_t b = a + 1; b < keys.size(); ++b)
            for (std::uint32_t k1 : keys[a])
                for (std::uint32_t k2 : keys[b])
                    if (aligned.count(k1) && aligned.count(k2)) pairs.emplace(k1, k2);
    const std::set<int> matched(aligned.begin(), aligned.end());

    const std::uint64_t frames = working->frameCount();
    for (std::uint64_t i = 0; i < frames; ++i) {
        const double m = static_cast<double>(frames);
        const ProgressAdaptor part(
            progress, 90.0 * static_cast<double>(i) / m, 90.0 * static_cast<double>(i + 1) / m);
        const std::shared_ptr<Frame> frame = working->frameAt(i);
        if (!frame) continue;
        MatchingParams params;
        params.downscale = downscale;
        params.blobThreshold = blobThreshold;
        params.ntrees = ntrees;
        params.neighbourChecks = neighbourChecks;
        params.maskKeypoints = filterMask;
        params.genericPreselection = selectPairs;
        params.keypointLimit = pointLimit;
        params.binaryFeatures = binaryFeatures;
        std::shared_ptr<PointCloud> cloud = matchPhotos(params, *frame, matched, pairs, part);
        cloud->update(ProgressCallback());
        frame->setPointCloud(cloud);
    }

    AlignmentSettings settings = defaultAlignmentSettings();
    settings.reprojectionThreshold = filterThreshold;
    settings.modelThreshold = modelThreshold;
    settings.minTriangulationAngle = angleThreshold * M_PI / 180;
    settings.sigmaFactor = 3.0;
    settings.ransacConfidence = confidence;
    settings.minPairInliers = static_cast<std::uint64_t>(std::max(minInliers, 0));
    settings.sigmaFiltering = true;
    settings.adaptiveFitting = true;
    settings.minPointObservations = static_cast<std::uint64_t>(std::max(minImages, 0));
    settings.verbose = true;

    const auto blockOf = [&](const std::set<std::uint32_t>& chunk_keys) {
        auto block = std::make_shared<CameraBlock>();
        block->loadChunk(working, chunk_keys);
        block->loadTiePoints(working);
        block->retriangulatePoints(settings);
        return block;
    };
    if (chunks.empty()) return;
    const std::size_t c = referenceIndex(chunks);
    std::map<std::size_t, matrix4x4<double>> results;
    std::shared_ptr<CameraBlock> joined = blockOf(keys[c]);
    results[c] = matrix4x4<double>::identityMatrix();
    std::vector<std::pair<std::size_t, std::shared_ptr<CameraBlock>>> pending;
    for (std::size_t l = 0; l < chunks.size(); ++l)
        if (l != c) pending.emplace_back(l, blockOf(keys[l]));

    bool progressed = true;
    while (progressed && !pending.empty()) {
        progressed = false;
        for (std::size_t e = 0; e < pending.size();) {
            matrix4x4<double> a;
            if (joined->alignToBlock(*pending[e].second, a, settings) == 0) {
                ++e;
                continue;
            }
            auto next = std::make_shared<CameraBlock>();
            next->appendBlock(*joined, matrix4x4<double>::identityMatrix());
            next->appendBlock(*pending[e].second, a);
            next->loadTiePoints(working);
            // The joined block is the target of the next joins: without points of its own
            // (nothing writes positions into the working clouds) no further chunk could join.
            next->retriangulatePoints(settings);
            results[pending[e].first] = a;
            joined = std::move(next);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(e));
            progressed = true;
        }
    }

    for (const auto& r : results)
        if (chunks[r.first])
            transforms[static_cast<std::uint32_t>(chunks[r.first]->key())] = r.second;

    if (!reference) return;
    const auto ref = transforms.find(static_cast<std::uint32_t>(reference->key()));
    const ChunkTransform t = reference->transform();
    if (ref == transforms.end() || !t.has_translation || !t.has_rotation || !t.has_scale) return;
    matrix4x4<double> inverse;
    ref->second.inverse(inverse);
    const matrix4x4<double> p = t.matrix() * inverse;
    for (auto& entry : transforms) entry.second = p * entry.second;
}

}  // namespace quarvel

// Camera alignment over a set of a chunk's cameras, in one block or hierarchically.
#include "tasks/structure_builder.h"

#include "align/alignment_entry.h"
#include "align/camera_grouping.h"
#include "align/span_graph.h"
#include "core/exceptions.h"
#include "core/progress.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/pointcloud/point_cloud.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <stdexcept>

namespace quarvel {
namespace {

class Stopwatch {
public:
    double seconds() const {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        return s < 0 ? 0.0 : s;
    }
    void printDone() const { std::cout << "done in " << seconds() << " sec" << std::endl; }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Positions are in pixels: a threshold must be a finite number, zero or more.
void checkThreshold(float value, const char* name) {
    if (!std::isfinite(value) || value < 0)
        throw std::invalid_argument(std::string("Invalid ") + name);
}

void printBlockSizes(const StructureBuilder::Blocks& blocks) {
    std::cout << blocks.size() << " blocks:";
    for (const auto& b : blocks) std::cout << ' ' << (b ? b->cameras.size() : 0);
    std::cout << std::endl;
}

// Holds what is aligned already: cameras with a pose whose sensor has a calibration keep both,
// and tie points seen only by such cameras keep their position.
void fixAlignedCameras(CameraBlock& block) {
    std::vector<char> sensor_fixed(block.sensors.size(), 0);
    for (SFM::Image& image : block.images) {
        if (image.cameraIndex >= block.cameras.size() || image.sensorIndex >= block.sensors.size())
            continue;
        SFM::Camera& camera = block.cameras[image.cameraIndex];
        SFM::Sensor& sensor = block.sensors[image.sensorIndex];
        if (!camera.aligned || !sensor.initialized) continue;
        camera.fixed = true;
        if (camera.stationIndex < block.stations.size())
            block.stations[camera.stationIndex].fixed = true;
        sensor.calibrationFixed = true;
        sensor.planeRotationFixed = true;
        sensor.planeLocationFixed = true;
        sensor_fixed[image.sensorIndex] = 1;
        image.rollingShutterFixed[0] = true;
        image.rollingShutterFixed[1] = true;
    }
    for (SFM::Point& point : block.points) {
        const CameraBlock::ObservationRange r = block.observations(point);
        bool fixed = true;
        for (std::uint64_t j = r.begin; j < r.end && fixed; ++j) {
            const std::uint64_t i = block.obs[j].image;
            if (i >= block.images.size()) {
                fixed = false;
                break;
            }
            const SFM::Image& image = block.images[i];
            fixed = image.cameraIndex < block.cameras.size() &&
                    image.sensorIndex < block.sensors.size() &&
                    block.cameras[image.cameraIndex].fixed && sensor_fixed[image.sensorIndex];
        }
        if (fixed)
            point.flags |= SFM::kPointExcluded;
        else
            point.flags &= ~SFM::kPointExcluded;
    }
}

// Writes the block's cameras, calibrations, chunk transform and tie points into the chunk.
void applyBlock(CameraBlock& block, const std::shared_ptr<Chunk>& chunk) {
    block.estimateCovariance();
    block.applyToChunk(chunk);
    block.applyChunkTransform(chunk);
    block.applyPointsToChunk(chunk);
}

// The block's reference similarity as T(t) · R · S(s); missing parts count as identity.
matrix4x4<double> referenceMatrix(const CameraBlock& b) {
    matrix4x4<double> m = matrix4x4<double>::identityMatrix();
    const double s = b.hasChunkScale ? b.chunkScale : 1.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m(r, c) = (b.hasChunkRotation ? b.chunkRotation(r, c) : (r == c ? 1.0 : 0.0)) * s;
        m(r, 3) = b.hasChunkTranslation ? b.chunkTranslation[r] : 0.0;
    }
    return m;
}

bool georeferenced(const CameraBlock& b) {
    return b.hasChunkTranslation && b.hasChunkRotation && b.hasChunkScale;
}

}  // namespace

void StructureBuilder::toSfmSettings(AlignmentSettings& s) const {
    s.reprojectionThreshold = filterThreshold;
    s.modelThreshold = modelThreshold;
    s.minTriangulationAngle = angleThreshold * M_PI / 180;
    s.sigmaFactor = sigmaFactor;
    s.ransacConfidence = confidence;
    s.minPairInliers = static_cast<std::uint64_t>(std::max<std::int32_t>(minInliers, 0));
    s.sigmaFiltering = sigmaFiltering;
    s.adaptiveFitting = adaptiveFitting;
    s.minPointObservations = static_cast<std::uint64_t>(std::max<std::int32_t>(minImages, 0));
    s.verbose = true;
}

AlignmentSettings StructureBuilder::sfmSettings() const {
    checkThreshold(filterThreshold, "filter threshold");
    checkThreshold(modelThreshold, "model threshold");
    checkThreshold(angleThreshold, "angle threshold");
    checkThreshold(sigmaFactor, "sigma factor");
    if (!(confidence >= 0 && confidence < 1)) throw std::invalid_argument("Invalid confidence");
    AlignmentSettings s = defaultAlignmentSettings();
    s.adaptiveFitting = true;
    toSfmSettings(s);
    return s;
}

bool StructureBuilder::alignCameras(const std::shared_ptr<Chunk>& chunk,
                                    const std::set<std::uint32_t>& keys,
                                    const ProgressCallback& progress) const {
    if (!chunk) throw null_chunk();
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(keys);
    progress.status("Estimating camera locations...");
    bool any_aligned = false;
    for (const auto& camera : cameras)
        if (camera && camera->isAligned()) any_aligned = true;
    if (any_aligned || mode == 1) return alignSingleBlock(chunk, keys, progress);
    return alignHierarchical(chunk, keys, progress);
}

bool StructureBuilder::alignSingleBlock(const std::shared_ptr<Chunk>& chunk,
                                        const std::set<std::uint32_t>& keys,
                                        const ProgressCallback& progress) const {
    if (!chunk) throw null_chunk();
    const AlignmentSettings settings = sfmSettings();
    CameraBlock block;
    block.loadChunk(chunk, keys);
    block.loadTiePoints(chunk);
    fixAlignedCameras(block);
    if (!block.alignCameras(settings, progress)) return false;
    applyBlock(block, chunk);
    return true;
}

void StructureBuilder::countCameraMatches(const std::shared_ptr<Chunk>& chunk,
                                          const std::set<std::uint32_t>& keys,
                                          CameraMatchCounts& counts) const {
    if (!chunk) throw null_chunk();
    std::cout << "processing matches... " << std::flush;
    const Stopwatch clock;
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(keys);
    counts.clear();
    std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        if (!frame) continue;
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud) continue;
        entries.clear();
        for (const auto& camera : cameras) {
            if (!camera) continue;
            const auto key = static_cast<std::uint32_t>(camera->key());
            if (!cloud->hasProjections(key)) continue;
            const auto list = cloud->projectionsByKey(key, false);
            if (!list) continue;
            for (const PointCloud::Projection& p : list->data)
                entries.emplace_back(static_cast<std::uint32_t>(p.track), key);
        }
        std::sort(entries.begin(), entries.end());
        for (std::size_t a = 0; a < entries.size();) {
            std::size_t b = a;
            while (b < entries.size() && entries[b].first == entries[a].first) ++b;
            for (std::size_t k = a; k < b; ++k)
                for (std::size_t l = a; l < b; ++l)
                    if (entries[k].second < entries[l].second)
                        ++counts[{entries[k].second, entries[l].second}];
            a = b;
        }
    }
    clock.printDone();
}

void StructureBuilder::selectCameraGroups(const std::shared_ptr<Chunk>& chunk,
                                          const std::set<std::uint32_t>& keys,
                                          const CameraMatchCounts& counts,
                                          std::vector<std::set<std::uint32_t>>& groups) const {
    if (!chunk) throw null_chunk();
    std::cout << "selecting camera groups... " << std::flush;
    const Stopwatch clock;
    std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(keys);
    cameras.erase(std::remove(cameras.begin(), cameras.end(), nullptr), cameras.end());
    const std::size_t n = cameras.size();
    std::map<std::uint32_t, std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) index[static_cast<std::uint32_t>(cameras[i]->key())] = i;

    CameraGrouping::PairWeights weights;
    for (const auto& entry : counts) {
        if (entry.second == 0) continue;
        const auto a = index.find(entry.first.first);
        const auto b = index.find(entry.first.second);
        if (a == index.end() || b == index.end()) continue;
        // A negative count (a corrupt work file) carries no weight.
        if (entry.second < 0) continue;
        const auto w = static_cast<std::size_t>(entry.second);
        weights[{a->second, b->second}] = w;
        weights[{b->second, a->second}] = w;
    }
    CameraGrouping grouping;
    grouping.init(n, weights);

    std::map<int, std::vector<std::size_t>> stations;
    std::map<int, std::vector<std::size_t>> masters;
    for (std::size_t i = 0; i < n; ++i) {
        std::shared_ptr<CameraBase> master = cameras[i]->master();
        if (!master) master = cameras[i];
        const std::shared_ptr<CameraGroup> group = master->group();
        if (group && group->groupType() == CameraGroup::kStation)
            stations[group->key()].push_back(i);
        else
            masters[master->key()].push_back(i);
    }
    CameraGrouping::Groups initial;
    for (auto& entry : stations) initial.push_back(std::move(entry.second));
    for (auto& entry : masters) initial.push_back(std::move(entry.second));
    if (initial.size() != n) {
        // mergeGroups joins groups by index; with one camera per group, index is camera index.
        grouping.mergeGroups(initial);
    }

    const std::size_t n0 = grouping.groups().size();
    for (;;) {
        const std::size_t c1 = grouping.groups().size();
        if (c1 == 0) break;
        grouping.mergeGroups(grouping.groupGroups());
        const std::size_t c2 = grouping.groups().size();
        if (c2 == c1 || c2 == 1 || c2 * 24 < n0) break;
    }
    const CameraGrouping::Groups& result = grouping.groups();
    groups.resize(result.size());
    for (std::size_t k = 0; k < result.size(); ++k)
        for (std::size_t i : result[k])
            if (i < n) groups[k].insert(static_cast<std::uint32_t>(cameras[i]->key()));
    clock.printDone();
}

void StructureBuilder::countBlockMatches(const Blocks& blocks, BlockMatchCounts& counts) {
    const auto n = static_cast<std::int32_t>(blocks.size());
    std::vector<GroupPair> pairs;
    for (std::int32_t a = 0; a + 1 < n; ++a)
        for (std::int32_t b = a + 1; b < n; ++b)
            if (!counts.count({a, b})) pairs.push_back({a, b});
    std::vector<std::uint64_t> found(pairs.size(), 0);
    StoredException failure;
    const auto m = static_cast<std::int64_t>(pairs.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t k = 0; k < m; ++k) {
        if (failure.hasException()) continue;
        try {
            const auto& a = blocks[static_cast<std::size_t>(pairs[k].first)];
            const auto& b = blocks[static_cast<std::size_t>(pairs[k].second)];
            if (a && b) found[k] = a->countCommonValidPoints(*b);
        } catch (const std::exception& e) {
            failure.store(e);
        } catch (...) {
            failure.storeUnknown();
        }
    }
    failure.rethrow();
    for (std::size_t k = 0; k < pairs.size(); ++k) counts[pairs[k]] = found[k];
}

void StructureBuilder::selectOverlappingGroups(const Blocks& blocks,
                                               std::vector<MergingGroup>& groups,
                                               const AlignmentSettings& settings) {
    groups.clear();
    printBlockSizes(blocks);
    std::cout << "calculating match counts... " << std::flush;
    BlockMatchCounts counts;
    {
        const Stopwatch clock;
        countBlockMatches(blocks, counts);
        clock.printDone();
    }
    const Stopwatch clock;
    const auto n = static_cast<std::int32_t>(blocks.size());
    SpanGraph graph(blocks.size());
    std::map<GroupPair, GroupPairAlignment> cache;
    std::set<GroupPair> selected;
    struct Candidate {
        std::int32_t count;
        std::int32_t block;
        std::int32_t other;
        bool operator<(const Candidate& o) const {
            if (count != o.count) return count < o.count;
            if (block != o.block) return block < o.block;
            return other < o.other;
        }
    };
    for (std::int32_t e = 0; e < n; ++e) {
        std::vector<Candidate> candidates;
        for (std::int32_t i = 0; i < n; ++i) {
            if (i == e) continue;
            const auto it = counts.find({std::min(e, i), std::max(e, i)});
            if (it == counts.end() || it->second == 0) continue;
            // Counts beyond the int range saturate rather than turn negative.
            const auto c = static_cast<std::int32_t>(
                std::min<std::uint64_t>(it->second, static_cast<std::uint64_t>(INT32_MAX)));
            candidates.push_back({c, e, i});
        }
        std::sort(candidates.rbegin(), candidates.rend());
        if (candidates.empty() || candidates.front().count < 0) continue;
        std::int64_t f = 0;
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            const std::int32_t i = candidates[c].other;
            const GroupPair key{std::min(e, i), std::max(e, i)};
            if (!selected.count(key)) {
                auto it = cache.find(key);
                if (it == cache.end()) {
                    GroupPairAlignment a;
                    a.first = e;
                    a.second = i;
                    a.transform = matrix4x4<double>();
                    const auto& be = blocks[static_cast<std::size_t>(e)];
                    const auto& bi = blocks[static_cast<std::size_t>(i)];
                    a.inliers = (be && bi) ? be->alignToBlock(*bi, a.transform, settings) : 0;
                    it = cache.emplace(key, a).first;
                }
                const std::uint64_t k = it->second.inliers;
                std::cout << "groups " << e << " and " << i << ": " << k << " robust from "
                          << candidates[c].count << std::endl;
                const auto ki = static_cast<std::int64_t>(k);
                bool edge = false;
                if (k > 99) {
                    f = std::max<std::int64_t>(f, ki / 2);
                    edge = true;
                } else {
                    f = std::max<std::int64_t>(f, (3 * ki) / 4);
                    edge = k > 9;
                }
                if (edge) {
                    graph.addEdge(static_cast<std::size_t>(e),
                                  static_cast<std::size_t>(i),
                                  static_cast<int>(std::min<std::uint64_t>(k, INT32_MAX)));
                    selected.insert(key);
                }
            }
            if (c + 1 >= candidates.size() || candidates[c + 1].count < f) break;
        }
    }
    std::cout << "overlapping groups selected in " << clock.seconds() << " sec" << std::endl;

    const std::vector<std::vector<std::size_t>> clusters = graph.starGroups();
    groups.resize(clusters.size());
    for (std::size_t g = 0; g < clusters.size(); ++g) {
        const std::vector<std::size_t>& cluster = clusters[g];
        if (cluster.empty()) {
            std::cout << "error: empty cluster" << std::endl;
            continue;
        }
        const auto r = static_cast<std::int32_t>(cluster[0]);
        groups[g].emplace_back(r, matrix4x4<double>::identityMatrix());
        for (std::size_t j = 1; j < cluster.size(); ++j) {
            const auto m = static_cast<std::int32_t>(cluster[j]);
            const auto it = cache.find({std::min(r, m), std::max(r, m)});
            if (it == cache.end()) {
                std::cout << "error: missing alignment" << std::endl;
                continue;
            }
            if (it->second.first == r) {
                groups[g].emplace_back(m, it->second.transform);
            } else {
                matrix4x4<double> inverse;
                it->second.transform.inverse(inverse);
                groups[g].emplace_back(m, inverse);
            }
        }
    }
}

bool StructureBuilder::alignHierarchical(const std::shared_ptr<Chunk>& chunk,
                                         const std::set<std::uint32_t>& keys,
                                         const ProgressCallback& progress) const {
    if (!chunk) throw null_chunk();
    const AlignmentSettings settings = sfmSettings();
    CameraMatchCounts counts;
    std::vector<std::set<std::uint32_t>> camera_groups;
    countCameraMatches(chunk, keys, counts);
    selectCameraGroups(chunk, keys, counts, camera_groups);

    double budget = 95;
    Blocks blocks;
    const auto g = static_cast<double>(camera_groups.size());
    for (std::size_t i = 0; i < camera_groups.size(); ++i) {
        ProgressAdaptor part(progress, i * budget / (g * g), (i + 1) * budget / (g * g));
        auto block = std::make_shared<CameraBlock>();
        block->loadChunk(chunk, camera_groups[i]);
        block->loadTiePoints(chunk);
        block->alignCameras(settings, part);
        block->extendWithNeighbours(chunk, counts, settings);
        blocks.push_back(std::move(block));
    }
    // With no group there is nothing to report beyond the start.
    progress.progress(camera_groups.empty() ? 0.0 : budget / g);

    for (;;) {
        const std::size_t b = blocks.size();
        std::vector<MergingGroup> merging;
        selectOverlappingGroups(blocks, merging, settings);
        const std::size_t m = merging.size();
        if (m == b) break;
        std::cout << "scheduled " << m << " merging groups" << std::endl;
        const ProgressAdaptor outer(progress,
                                    budget / static_cast<double>(std::max<std::size_t>(b, 1)),
                                    budget / static_cast<double>(std::max<std::size_t>(m, 1)));
        Blocks next;
        for (std::size_t w = 0; w < m; ++w) {
            auto merged = std::make_shared<CameraBlock>();
            for (const auto& member : merging[w]) {
                const auto& source = blocks[static_cast<std::size_t>(member.first)];
                if (source) merged->appendBlock(*source, member.second);
            }
            merged->loadTiePoints(chunk);
            merged->printMemoryUsage();
            const ProgressAdaptor inner(outer,
                                        w * 100.0 / static_cast<double>(m),
                                        (w + 1) * 100.0 / static_cast<double>(m));
            if (merged->alignMerged(settings, inner).first) {
                merged->extendWithNeighbours(chunk, counts, settings);
                for (const auto& member : merging[w])
                    blocks[static_cast<std::size_t>(member.first)].reset();
                next.push_back(std::move(merged));
            } else {
                std::cout << "merging failed" << std::endl;
                for (const auto& member : merging[w]) {
                    auto& source = blocks[static_cast<std::size_t>(member.first)];
                    if (source) next.push_back(std::move(source));
                }
            }
        }
        blocks = std::move(next);
        progress.progress(budget / static_cast<double>(std::max<std::size_t>(blocks.size(), 1)));
        if (blocks.size() == b) break;
    }

    std::stable_sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
        return a->cameras.size() > b->cameras.size();
    });
    if (blocks.empty()) return false;
    printBlockSizes(blocks);
    budget /= static_cast<double>(blocks.size());
    if (georeferenced(*blocks.front())) {
        blocks.erase(
            std::remove_if(
                blocks.begin(), blocks.end(), [](const auto& b) { return !georeferenced(*b); }),
            blocks.end());
    } else {
        blocks.resize(1);
    }

    std::shared_ptr<CameraBlock> final_block;
    double start = budget;
    for (;;) {
        if (blocks.size() == 1) {
            final_block = blocks.front();
            final_block->loadTiePoints(chunk);
            start = budget;
            break;
        }
        auto merged = std::make_shared<CameraBlock>();
        matrix4x4<double> first_inverse;
        referenceMatrix(*blocks.front()).inverse(first_inverse);
        for (std::size_t j = 0; j < blocks.size(); ++j) {
            const matrix4x4<double> t = j == 0 ? matrix4x4<double>::identityMatrix()
                                               : first_inverse * referenceMatrix(*blocks[j]);
            merged->appendBlock(*blocks[j], t);
        }
        merged->loadTiePoints(chunk);
        merged->printMemoryUsage();
        const double half = budget + (100 - budget) / 2;
        const ProgressAdaptor part(progress, budget, half);
        if (merged->alignMerged(settings, part).first) {
            final_block = merged;
            start = half;
            break;
        }
        std::cout << "merging failed" << std::endl;
        blocks.pop_back();
        budget = half;
    }
    std::cout << "final block size: " << final_block->cameras.size() << std::endl;
    {
        const ProgressAdaptor part(progress, start, 100);
        final_block->reoptimize(settings, part);
    }
    // Groups whose alignment failed leave blocks of unaligned cameras; the biggest of them is
    // no result, and reporting success would hide that nothing was aligned.
    if (std::none_of(final_block->cameras.begin(),
                     final_block->cameras.end(),
                     [](const SFM::Camera& c) { return c.aligned; }))
        return false;
    applyBlock(*final_block, chunk);
    progress.progress(100);
    return true;
}

void StructureBuilder::triangulatePoints(const std::shared_ptr<Chunk>& chunk,
                                         const ProgressCallback& /*progress*/) const {
    if (!chunk) throw null_chunk();
    const AlignmentSettings settings = sfmSettings();
    CameraBlock block;
    block.loadChunk(chunk, chunk->cameraKeys(0));
    block.loadTiePoints(chunk);
    block.retriangulatePoints(settings);
    block.applyPointsToChunk(chunk);
}

}  // namespace quarvel

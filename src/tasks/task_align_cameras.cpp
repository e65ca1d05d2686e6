#include "tasks/task_align_cameras.h"

#include "align/alignment_entry.h"
#include "align/camera_block.h"
#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/progress.h"
#include "core/text_format.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/chunk_transform.h"
#include "document/meta_data.h"
#include "document/sensor.h"
#include "tasks/structure_builder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <stdexcept>

namespace quarvel {

namespace {

constexpr uint32_t kEnabledCameras = 1;
constexpr int kRegionChanged = 0x10000;

// "align" or "align.<digits>": the names createUniqueDirectory gives the work folder.
bool isWorkFolderName(const std::string& name) {
    if (name == "align") return true;
    if (name.size() <= 6 || name.compare(0, 6, "align.") != 0) return false;
    return std::all_of(
        name.begin() + 6, name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool TaskAlignCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount(0) > 1;
}

void TaskAlignCameras::runSubtaskChunk(const std::shared_ptr<Chunk>& chunk,
                                       const ProgressCallback& progress) {
    switch (subtask) {
        case None:
            progress.status("Estimating camera locations...");
            // Alignment on processing nodes is not offered yet: a distributed request runs
            // here in one piece.
            alignLocally(chunk, progress);
            return;
        case Cleanup:
            cleanupSubtask(chunk);
            return;
        default:
            throw std::runtime_error("Unsupported subtask");
    }
}

void TaskAlignCameras::alignLocally(const std::shared_ptr<Chunk>& chunk,
                                    const ProgressCallback& progress) {
    if (!chunk) throw null_chunk();
    validate();
    ChunkTransform kept = chunk->transform();

    if (reset_alignment) {
        if (chunk->hasAsset(25)) chunk->removeDepthMaps(chunk->activeAssetKey(25));
        if (chunk->hasAsset(19)) chunk->removeDenseCloud();
        if (chunk->hasAsset(20)) chunk->removeModel();
        chunk->resetCameraAlignment(chunk->cameraKeys(0), ProgressCallback());
        chunk->clearRegion();
        kept.clear();
    }

    // Keys from a batch file or a message may name cameras that are gone; cameras without a
    // sensor cannot be aligned and are left out.
    std::set<uint32_t> requested(cameras.begin(), cameras.end());
    if (requested.empty()) requested = chunk->cameraKeys(kEnabledCameras);
    std::set<uint32_t> keys;
    std::set<int> aligned_sensors;
    uint64_t aligned_before = 0;
    for (const auto& camera : chunk->cameras(0)) {
        const auto sensor = camera->sensor();
        const uint32_t key = static_cast<uint32_t>(camera->key());
        if (camera->hasTransform()) {
            ++aligned_before;
            if (sensor) aligned_sensors.insert(sensor->key());
        }
        if (sensor && (requested.count(key) || camera->hasTransform())) keys.insert(key);
    }
    for (const auto& sensor : chunk->sensors(0)) {
        if (aligned_sensors.count(sensor->key())) continue;
        sensor->resetCalibration();
        sensor->resetPlaneRotation();
        sensor->resetPlaneLocation();
    }
    if (keys.empty()) throw std::runtime_error("No cameras to align");

    const auto start = std::chrono::steady_clock::now();
    AlignmentTaskParameters parameters;
    parameters.filterThreshold = filter_threshold;
    parameters.modelThreshold = model_threshold;
    parameters.angleThreshold = angle_threshold;
    parameters.sigmaFactor = sigmaFactor;
    parameters.matchLevel = match_level;
    parameters.minImage = min_image;
    parameters.filterSigma = filter_sigma;
    parameters.adaptiveFitting = adaptive_fitting;
    AlignmentSettings settings = defaultAlignmentSettings();
    initAlignmentSettings(chunk, parameters, settings);

    StructureBuilder builder;
    // A negative threshold, compared unsigned, exceeds every count: one block always.
    builder.mode = static_cast<uint64_t>(keys.size()) <
                           static_cast<uint64_t>(static_cast<int64_t>(hierarchical_threshold))
                       ? 1
                       : 2;
    builder.filterThreshold = static_cast<float>(settings.reprojectionThreshold);
    builder.modelThreshold = static_cast<float>(settings.modelThreshold);
    builder.angleThreshold = angle_threshold;
    builder.sigmaFactor = sigmaFactor;
    builder.minInliers = match_level;
    builder.confidence = 0.99f;
    builder.minImages = static_cast<int32_t>(settings.minPointObservations);
    builder.sigmaFiltering = filter_sigma;
    builder.adaptiveFitting = adaptive_fitting;
    if (!builder.alignCameras(chunk, keys, progress))
        throw std::runtime_error("Can't align cameras");

    const auto size = chunk->region().size;
    if (reset_alignment || (size[0] == 0 && size[1] == 0 && size[2] == 0)) {
        chunk->resetRegion();
        chunk->notifyModified(kRegionChanged);
    }
    ChunkTransform now = chunk->transform();
    if (kept.has_rotation && !now.has_rotation) {
        now.setRotation(kept.rotation_value);
        chunk->setTransform(now);
    }
    if (aligned_before == 0) {
        const double seconds = std::max(
            0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        MetaData meta;
        if (chunk->meta()) meta = *chunk->meta();
        meta.setValue("align/adaptive_fitting", formatBool(adaptive_fitting));
        meta.setValue("align/duration", formatDouble(seconds));
        chunk->setMeta(std::make_shared<MetaData>(meta));
    }
}

std::string TaskAlignCameras::workFolder(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) throw null_chunk();
    const std::string parent = parentPath(chunk->path());
    // The folder travels in task messages; only the form this task gives it is accepted, so a
    // crafted value can never point the work files or the clean-up at a frame or product folder.
    const std::string folder = cache_path;
    if (parent.empty() || parentPath(folder) != parent || !isWorkFolderName(fileName(folder)))
        throw std::runtime_error("Invalid work folder: " + folder);
    return folder;
}

void TaskAlignCameras::cleanupSubtask(const std::shared_ptr<Chunk>& chunk) const {
    if (cache_path.empty()) return;
    const std::string folder = workFolder(chunk);
    struct stat info {};
    // A symbolic link in place of the folder is refused rather than followed.
    if (lstat(folder.c_str(), &info) != 0) return;
    if (!S_ISDIR(info.st_mode)) throw std::runtime_error("Invalid work folder: " + folder);
    removeFolder(folder, parentPath(chunk->path()));
}

std::string TaskAlignCameras::matchCountsPath(const std::shared_ptr<Chunk>& chunk) const {
    return workFolder(chunk) + "/matches.dat";
}

std::string TaskAlignCameras::groupsPath(const std::shared_ptr<Chunk>& chunk, int32_t level) const {
    return workFolder(chunk) + "/align" + std::to_string(level) + ".grp";
}

std::string TaskAlignCameras::blockFilePath(const std::shared_ptr<Chunk>& chunk,
                                            int32_t level,
                                            int32_t index) const {
    return workFolder(chunk) + "/blocks" + std::to_string(level) + "_" + std::to_string(index) +
           ".dat";
}

std::string TaskAlignCameras::blockIndexPath(const std::shared_ptr<Chunk>& chunk,
                                             int32_t level) const {
    return workFolder(chunk) + "/blocks" + std::to_string(level) + ".dat";
}

}  // namespace quarvel

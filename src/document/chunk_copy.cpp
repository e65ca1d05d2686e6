#include "core/exceptions.h"
#include "core/file_utils.h"
#include "core/mutex.h"
#include "core/progress.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/cir_calibration.h"
#include "document/folder_guard.h"
#include "document/frame.h"
#include "document/group.h"
#include "document/marker.h"
#include "document/scalebar.h"
#include "document/sensor.h"
#include "document/workspace.h"

namespace quarvel {

namespace {

struct Hooks {
    Mutex lock;
    Chunk::FramesWriter writer;
    Chunk::DocumentReader reader;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

}  // namespace

void Chunk::setFramesWriter(FramesWriter writer) {
    MutexLock lock(hooks().lock);
    hooks().writer = std::move(writer);
}

void Chunk::setDocumentReader(DocumentReader reader) {
    MutexLock lock(hooks().lock);
    hooks().reader = std::move(reader);
}

void Chunk::saveFrames(const std::string& path, const ProgressCallback& progress) {
    std::shared_ptr<Chunk> chunk = self();
    FramesWriter writer;
    {
        MutexLock lock(hooks().lock);
        writer = hooks().writer;
    }
    if (!writer) throw project_io_error("Can't save frames: no project writer installed");
    writer(chunk, path, progress);
    deleteRemovedFrameFolders();
    deleteObsoleteAssetFolders();
}

void Chunk::saveFrames(const ProgressCallback& progress) {
    saveFrames(path(), progress);
}

std::vector<std::string> Chunk::removedFrameFolders() const {
    MutexLock lock(mutex());
    std::vector<std::string> out;
    for (const auto& entry : removed_frame_folders_) out.push_back(entry.first);
    return out;
}

void Chunk::clearRemovedFrameFolders() {
    MutexLock lock(mutex());
    removed_frame_folders_.clear();
}

std::string Chunk::confinedFolder() const {
    std::shared_ptr<Workspace> doc = workspace();
    const std::string data_folder = doc ? parentPath(doc->dataPath()) : std::string();
    const std::string chunk_folder = folder();
    if (data_folder.empty() || chunk_folder.empty()) return std::string();
    const std::string chunk_real = canonicalPath(chunk_folder);
    return liesStrictlyInside(chunk_real, canonicalPath(data_folder)) ? chunk_real : std::string();
}

void Chunk::deleteRemovedFrameFolders() {
    std::vector<std::pair<std::string, int>> queued;
    {
        MutexLock lock(mutex());
        queued.swap(removed_frame_folders_);
    }
    if (queued.empty()) return;
    // The folder paths come from the project's own documents, which a damaged or crafted
    // project can point anywhere. A folder is deleted only when, with links resolved, it is
    // "<chunk folder>/<frame key>" and the chunk folder lies inside the project's data folder.
    const std::string chunk_real = confinedFolder();
    if (chunk_real.empty()) return;
    for (const auto& entry : queued) {
        const std::string real = canonicalPath(entry.first);
        if (real != chunk_real + "/" + std::to_string(entry.second)) continue;
        removeDirectoryRecursive(real);
    }
}

void Chunk::deleteObsoleteAssetFolders() {
    for (const auto& f : framesNoLoad()) f->deleteObsoleteAssetFolders();
}

void Chunk::load(const std::shared_ptr<Chunk>& chunk, const ProgressCallback& progress) {
    if (!chunk) throw null_chunk();
    if (chunk->isLoaded()) return;
    MutexLock lock(MutexPool::instance().mutexFor(chunk.get()));
    if (chunk->isLoaded()) return;
    chunk->clearRemovedFrameFolders();
    DocumentReader reader;
    {
        MutexLock hook_lock(hooks().lock);
        reader = hooks().reader;
    }
    try {
        if (!reader) throw project_io_error("Can't read chunk: no project reader installed");
        reader(chunk, chunk->path(), progress);
    } catch (...) {
        chunk->clearRemovedFrameFolders();
        throw;
    }
    chunk->setLoaded(true);
    chunk->clearRemovedFrameFolders();
}

void Chunk::copyStructureFrom(const std::shared_ptr<Chunk>& target,
                              const std::shared_ptr<Chunk>& source) {
    if (!target || !source) throw null_chunk();
    target->ChunkObject::copyFrom(*source);
    target->setCurrentFrameIndex(source->currentFrameIndex());
    {
        // One lock serves every chunk: read the source's fields, release, then write.
        int next_frame_key;
        oriented_bbox3<double> region;
        ChunkTransform transform;
        CoordinateSystem crs, world_crs, camera_crs, marker_crs;
        Accuracy accuracy;
        std::shared_ptr<CirCalibration> cir;
        std::shared_ptr<ColorTransform> color;
        std::shared_ptr<ViewAnimation> animation;
        {
            MutexLock lock(source->mutex());
            next_frame_key = source->frames_.nextKey;
            region = source->region_;
            transform = source->transform_;
            crs = source->crs_;
            world_crs = source->world_crs_;
            camera_crs = source->camera_crs_;
            marker_crs = source->marker_crs_;
            accuracy = source->accuracy_;
            cir = source->cir_calibration_;
            color = source->color_transform_;
            animation = source->animation_;
        }
        MutexLock lock(target->mutex());
        target->frames_.nextKey = next_frame_key;
        target->region_ = region;
        target->transform_ = transform;
        target->crs_ = std::move(crs);
        target->world_crs_ = std::move(world_crs);
        target->camera_crs_ = std::move(camera_crs);
        target->marker_crs_ = std::move(marker_crs);
        target->accuracy_ = accuracy;
        if (cir) target->cir_calibration_ = std::make_shared<CirCalibration>(*cir);
        if (color) target->color_transform_ = color->clone();
        // The animation track is shared until its own class gives copies.
        if (animation) target->animation_ = animation;
    }
    target->reference_angles_.store(source->referenceAngles());
    target->primary_channel_.store(source->primaryChannel());
    target->image_brightness_.store(source->imageBrightness());

    const uint64_t sensor_count = source->sensorCount(0);
    for (uint64_t i = 0; i < sensor_count; ++i) {
        std::shared_ptr<Sensor> from = source->sensorAt(i);
        target->addSensor(from->key(), nullptr)->copyFrom(*from);
    }
    for (uint64_t i = 0; i < sensor_count; ++i) {
        std::shared_ptr<Sensor> from = source->sensorAt(i);
        if (from->isMaster()) continue;
        target->sensor(from->key())->setMaster(target->sensor(from->masterKey()));
    }
    for (const auto& from : source->cameraGroups())
        target->addCameraGroup(from->key(), nullptr)->copyFrom(*from);
    const uint64_t camera_count = source->cameraCount(0);
    for (uint64_t i = 0; i < camera_count; ++i) {
        std::shared_ptr<CameraBase> from = source->cameraAt(i);
        std::shared_ptr<CameraBase> to = target->addCamera(from->key(), nullptr);
        to->copyFrom(*from);
        if (auto s = from->sensor()) to->setSensor(target->sensor(s->key()));
        if (auto g = from->group()) to->setGroup(target->cameraGroup(g->key()));
    }
    for (uint64_t i = 0; i < camera_count; ++i) {
        std::shared_ptr<CameraBase> from = source->cameraAt(i);
        if (from->isMaster()) continue;
        target->camera(from->key())->setMaster(target->camera(from->masterKey()));
    }
    for (const auto& from : source->markerGroups())
        target->addMarkerGroup(from->key(), nullptr)->ChunkObject::copyFrom(*from);
    for (const auto& from : source->markers(0)) {
        std::shared_ptr<MarkerBase> to = target->addMarker(from->key(), nullptr);
        to->copyFrom(*from);
        if (auto s = from->sensor()) to->setSensor(target->sensor(s->key()));
        if (auto g = from->group()) to->setGroup(target->markerGroup(g->key()));
    }
    for (const auto& from : source->scalebarGroups())
        target->addScalebarGroup(from->key(), nullptr)->ChunkObject::copyFrom(*from);
    for (const auto& from : source->scalebars(0)) {
        std::shared_ptr<ScalebarBase> to;
        auto m1 = from->marker1(), m2 = from->marker2();
        auto c1 = from->camera1(), c2 = from->camera2();
        if (m1 && m2) {
            to = target->addMarkerScalebar(
                from->key(), target->marker(m1->key()), target->marker(m2->key()));
        } else if (c1 && c2) {
            to = target->addCameraScalebar(
                from->key(), target->camera(c1->key()), target->camera(c2->key()));
        } else {
            continue;  // a scale bar always joins two markers or two cameras
        }
        to->copyFrom(*from);
        if (auto g = from->group()) to->setGroup(target->scalebarGroup(g->key()));
    }
    static const int kTypes[] = {AssetType::DepthMaps,
                                 AssetType::DenseCloud,
                                 AssetType::Model,
                                 AssetType::TiledModel,
                                 AssetType::Elevation,
                                 AssetType::Orthomosaic};
    for (int type : kTypes)
        for (const auto& from : source->assetEntries(type))
            target->addAsset(type, from->key())->ChunkObject::copyFrom(*from);
    for (int type : kTypes) target->setActiveAssetKey(type, source->activeAssetKey(type));
    for (int type : kTypes) target->setNextAssetKey(type, source->nextAssetKey(type));
}

std::shared_ptr<Chunk> Chunk::duplicate(const std::shared_ptr<Chunk>& source,
                                        const KeySet& frame_keys) {
    std::shared_ptr<Chunk> copy = Chunk::create();
    copyStructureFrom(copy, source);
    for (const auto& from : source->framesByKeys(frame_keys))
        copy->addFrame(from->key())->copyStateFrom(*from);
    return copy;
}

std::shared_ptr<Chunk> Chunk::duplicate(const std::shared_ptr<Chunk>& source) {
    if (!source) throw null_chunk();
    return duplicate(source, source->frameKeys());
}

std::shared_ptr<Chunk> Chunk::copyToPath(const std::shared_ptr<Chunk>& source,
                                         const std::string& path,
                                         const ProgressCallback& progress) {
    std::shared_ptr<Chunk> copy = duplicate(source);
    const auto list = copy->frames();
    std::vector<uint64_t> weights;
    uint64_t total = 0;
    for (const auto& f : list) {
        std::shared_ptr<Frame> from = source->frame(f->key());
        weights.push_back(from ? from->dataSize() : 1);
        total += weights.back();
    }
    uint64_t done = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double from_percent = 100.0 * done / total;
        done += weights[i];
        const double to_percent = 100.0 * done / total;
        ProgressAdaptor part(progress, from_percent, to_percent, true);
        std::shared_ptr<Frame> from = source->frame(list[i]->key());
        if (!from) continue;
        std::string frame_path;
        if (!path.empty()) {
            const std::string frame_folder =
                parentPath(path) + "/" + std::to_string(list[i]->key());
            createDirectory(frame_folder);
            frame_path = frame_folder + "/frame.zip";
        }
        from->copyAssetsTo(frame_path, list[i], part);
        if (part.subrangeAccepted)
            part.progress(100);
        else
            progress.progress(to_percent);
    }
    copy->setPath(path);
    return copy;
}

}  // namespace quarvel

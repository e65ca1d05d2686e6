#include "align/keypoint_detector_pool.h"

#include "core/parallel.h"
#include "document/asset.h"
#include "document/camera.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/marker.h"
#include "document/raster/masks.h"
#include "document/sensor.h"
#include "gpu/gpu_settings.h"
#include "image/image_conversion.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iostream>

namespace quarvel {

namespace {

// The single-precision value of 0.01: progress of the photo in hand counts as a fraction of it.
constexpr double kPercentToFraction = 0.009999999776482582;
constexpr int kCoarseLimit = 2048;

// Blanks the parts of the mask outside the box the film's fiducial marks span in this photo;
// a photo without mask first gets one that masks nothing.
void applyFiducialRegion(const Camera& camera,
                         const std::shared_ptr<Camera>& shared_camera,
                         const Sensor& sensor,
                         const any_image& image,
                         typed_image<unsigned char>& mask) {
    const std::shared_ptr<Frame> frame = camera.frame();
    if (!frame) throw null_frame();
    double min_x = DBL_MAX, min_y = DBL_MAX, max_x = -DBL_MAX, max_y = -DBL_MAX;
    for (uint32_t key : sensor.fiducials()) {
        const auto marker = frame->marker(static_cast<int>(key));
        if (!marker) continue;
        const Marker::Projection p = marker->projectionByCamera(shared_camera);
        if (!p.valid) continue;
        min_x = std::min(min_x, static_cast<double>(p.x));
        min_y = std::min(min_y, static_cast<double>(p.y));
        max_x = std::max(max_x, static_cast<double>(p.x));
        max_y = std::max(max_y, static_cast<double>(p.y));
    }
    if (!(min_x <= max_x && min_y <= max_y)) return;
    if (mask.data == nullptr) {
        mask = typed_image<unsigned char>(image.width, image.height, 1);
        for (size_t j = 0; j < mask.height; ++j)
            std::memset(mask.data + j * mask.stride, 255, mask.width);
    }
    const double width = static_cast<double>(mask.width);
    for (size_t j = 0; j < mask.height; ++j) {
        unsigned char* row = mask.data + j * mask.stride;
        const double y = static_cast<double>(j);
        if (y < min_y || y > max_y) {
            std::memset(row, 0, mask.width);
            continue;
        }
        // Clamped in double before the conversion, so far-off marks cannot overflow an int.
        const double a = std::min(std::trunc(min_x), width);
        if (a > 0) std::memset(row, 0, static_cast<size_t>(a));
        const double b = std::max(0.0, std::trunc(max_x));
        if (b < width)
            std::memset(row + static_cast<size_t>(b), 0, mask.width - static_cast<size_t>(b));
    }
}

}  // namespace

KeypointDetectorThread::~KeypointDetectorThread() {
    detector.reset();
}

void KeypointDetectorThread::run() {
    const bool set_threads = detector && detector->isCPU() && pool->processorThreads() != 0;
    if (set_threads) setThreadCount(pool->processorThreads());
    int done = 0;
    size_t index = 0;
    while (pool->nextIndex(index)) {
        try {
            pool->reportProgress(*this, done, 0.0);
            auto keypoints = std::make_shared<Keypoints>();
            auto coarse = std::make_shared<Keypoints>();
            pool->detectPhoto(*detector, pool->camera(index), *keypoints, *coarse);
            pool->storeResult(index, keypoints, coarse);
            pool->reportProgress(*this, done, 100.0);
            ++done;
        } catch (const std::exception& e) {
            pool->fail(&e);
        } catch (...) {
            pool->fail(nullptr);
        }
    }
    if (set_threads) setThreadCount(processorCount());
}

KeypointDetectorPool::KeypointDetectorPool() = default;

KeypointDetectorPool::~KeypointDetectorPool() {
    // Workers are joined inside detect(); joining again here covers a pool left by an
    // exception between start and join, so no thread outlives the state it reads.
    for (auto& worker : workers_)
        if (worker) worker->join();
}

void KeypointDetectorPool::detect(const std::vector<std::shared_ptr<Camera>>& cameras,
                                  std::vector<std::shared_ptr<Keypoints>>& keypoints,
                                  std::vector<std::shared_ptr<Keypoints>>& coarseKeypoints,
                                  const ProgressCallback* progress) {
    devices_ = params.binary ? gpu::selectDevices(gpuMask.load()) : std::vector<gpu::Device>();
    const int device_count = static_cast<int>(devices_.size());
    processor_threads_ =
        device_count == 0 ? 0 : processorWorkerCount(processorCount(), device_count);
    const bool processor_worker = device_count == 0 || processor_threads_ > 0;
    const size_t worker_count = static_cast<size_t>(device_count) + (processor_worker ? 1 : 0);

    workers_.clear();
    for (size_t w = 0; w < worker_count; ++w) {
        auto worker = std::make_unique<KeypointDetectorThread>();
        worker->pool = this;
        worker->detector = std::make_shared<KeypointDetector>(params);
        const size_t first_gpu = processor_worker ? 1 : 0;
        if (w >= first_gpu) (void)worker->detector->setDevice(devices_[w - first_gpu]);
        workers_.push_back(std::move(worker));
    }

    queue_.clear();
    for (size_t i = 0; i < cameras.size(); ++i) queue_.push_back(i);
    photo_count_ = static_cast<int>(cameras.size());
    cameras_ = cameras;
    keypoints_.assign(cameras.size(), nullptr);
    coarse_.assign(cameras.size(), nullptr);
    progress_ = progress;
    failure_.clear();

    for (auto& worker : workers_) worker->start();
    for (auto& worker : workers_) worker->join();
    failure_.rethrow();

    keypoints.insert(keypoints.end(), keypoints_.begin(), keypoints_.end());
    coarseKeypoints.insert(coarseKeypoints.end(), coarse_.begin(), coarse_.end());
}

bool KeypointDetectorPool::nextIndex(size_t& index) {
    if (failure_.hasException()) return false;
    MutexLock lock(queue_lock_);
    if (queue_.empty()) return false;
    index = queue_.front();
    queue_.pop_front();
    return true;
}

void KeypointDetectorPool::reportProgress(KeypointDetectorThread& worker,
                                          int finished,
                                          double current) {
    MutexLock lock(progress_lock_);
    worker.finished = finished;
    worker.current = current;
    double sum = 0.0;
    for (const auto& w : workers_) sum += w->finished + w->current * kPercentToFraction;
    if (progress_ && photo_count_ > 0) progress_->progress(sum * 100.0 / photo_count_);
}

void KeypointDetectorPool::storeResult(size_t index,
                                       const std::shared_ptr<Keypoints>& keypoints,
                                       const std::shared_ptr<Keypoints>& coarse) {
    keypoints_[index] = keypoints;
    coarse_[index] = coarse;
}

void KeypointDetectorPool::fail(const std::exception* error) {
    if (error) {
        failure_.store(*error);
    } else {
        failure_.storeUnknown();
    }
}

void KeypointDetectorPool::detectPhoto(KeypointDetector& detector,
                                       const std::shared_ptr<Camera>& camera,
                                       Keypoints& keypoints,
                                       Keypoints& coarse) {
    if (!camera) throw null_camera();
    const std::shared_ptr<Frame> owner = camera->frame();
    const std::shared_ptr<Chunk> chunk = owner ? owner->chunk() : nullptr;
    if (!chunk) throw null_chunk();
    const std::shared_ptr<CameraBase> base = camera->base();
    const std::shared_ptr<Sensor> sensor = base ? base->sensor() : nullptr;
    if (!sensor) throw null_sensor();
    const std::shared_ptr<Photo> photo = camera->photo();
    if (!photo) throw null_photo();

    any_image image = camera->image(0, ProgressCallback());

    // The chunk's primary channel becomes the gray role the detector reads.
    const int primary = chunk->primaryChannel();
    if (base->layerIndex() == 0 && primary >= 0) {
        for (int k = 0; k < ChannelRoles::kRoleCount; ++k) image.roles[k] = -1;
        image.roles.gray = primary;
        image.roles.resetOutOfRange(image.channels);
    }

    typed_image<unsigned char> mask;
    if (useMasks) {
        const std::shared_ptr<Frame> frame = camera->frame();
        const auto masks =
            frame ? std::dynamic_pointer_cast<Masks>(frame->activeAsset(AssetType::Masks))
                  : nullptr;
        if (masks && masks->hasMask(static_cast<unsigned>(camera->key())))
            mask = masks->maskImage(static_cast<unsigned>(camera->key()));
    }
    if (sensor->film()) applyFiducialRegion(*camera, camera, *sensor, image, mask);

    detector.detect(image, mask, keypoints, coarse, pointLimit, kCoarseLimit);

    coarse.colors = convertImageScaled(coarse.colors, colorLayout, colorDataType, false);
    keypoints.colors = convertImageScaled(keypoints.colors, colorLayout, colorDataType, false);

    std::cout << (detector.isCPU() ? "[CPU] " : "[GPU] ") << "photo " << camera->key() << ": "
              << keypoints.points.size() << " points" << std::endl;
}

}  // namespace quarvel
